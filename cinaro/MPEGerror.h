// Last error text, kept by every object of the player.
#pragma once

class MPEGerror {
  public:
    // Formats a printf-style message into the object's text (cut to 511 characters) and makes it
    // the current error. Texts from elsewhere go through "%s" so they are never a format.
    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool HasError() const { return error != nullptr; }
    // The current error text, or null when there is none.
    const char* ErrorText() const { return error; }

  protected:
    char error_text[512] = {};
    char* error = nullptr;
};
