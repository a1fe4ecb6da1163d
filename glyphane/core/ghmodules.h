// Class records of the built-in modules, in the order of the default module list.
#pragma once

#include "glyphane.h"
