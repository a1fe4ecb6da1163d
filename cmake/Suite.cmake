# Build conventions shared by every deliverable of the suite:
#   suite_library()  one shared library, an internal static twin for the tests, export header,
#                    version script from <name>.symbols, install rules, pkg-config file
#   suite_test()     a GoogleTest program under CTest
#   suite_fuzzer()   a fuzz target, replaying its corpus under CTest when built without libFuzzer
#   suite_bench()    a Google Benchmark program (built, not run by CI)

include(GNUInstallDirs)
include(GenerateExportHeader)
include(CMakePackageConfigHelpers)
include(GoogleTest)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

add_compile_options(-Wall -Wextra -Werror -ffp-contract=off)
if(SUITE_SANITIZE)
    set(SUITE_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_compile_options(${SUITE_SAN_FLAGS})
    add_link_options(${SUITE_SAN_FLAGS})
endif()

# Coverage-guided fuzzing with clang's libFuzzer (configure with CC=clang-14 CXX=clang++-14):
# every unit carries the fuzzer's coverage hooks and the sanitizers, and fuzz targets link
# libFuzzer's own main in place of the replay main.
option(SUITE_LIBFUZZER "Build the fuzz targets with libFuzzer, ASan and UBSan (clang)" OFF)
if(SUITE_LIBFUZZER)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "SUITE_LIBFUZZER needs clang (CC=clang-14 CXX=clang++-14)")
    endif()
    set(SUITE_FUZZ_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
                             -fno-omit-frame-pointer -g)
    add_compile_options(-fsanitize=fuzzer-no-link ${SUITE_FUZZ_SAN_FLAGS})
    add_link_options(${SUITE_FUZZ_SAN_FLAGS})
endif()

# Instruction-set variants are chosen by file name suffix.
set(SUITE_ISA_SUFFIXES _sse2 _ssse3 _sse41 _avx2)
set(SUITE_ISA_FLAGS_sse2 -msse2)
set(SUITE_ISA_FLAGS_ssse3 -mssse3)
set(SUITE_ISA_FLAGS_sse41 -msse4.1)
set(SUITE_ISA_FLAGS_avx2 -mavx2 -mbmi2)

function(_suite_isa_flags)
    foreach(src IN LISTS ARGN)
        get_filename_component(base ${src} NAME_WE)
        foreach(suffix IN LISTS SUITE_ISA_SUFFIXES)
            if(base MATCHES "${suffix}$")
                string(SUBSTRING ${suffix} 1 -1 isa)
                set_property(SOURCE ${src} APPEND PROPERTY COMPILE_OPTIONS ${SUITE_ISA_FLAGS_${isa}})
            endif()
        endforeach()
    endforeach()
endfunction()

set_property(GLOBAL PROPERTY SUITE_LIBRARIES "")

# suite_library(<name> SOURCES ... [SUITE_DEPS <suite libs>] [EXTERNAL <imported targets>]
#               [PC_REQUIRES <pkg-config modules>] [PC_LIBS <-l flags>] [CXX_HEADER])
# Builds lib<name>.so and <name>_internal (static, same objects) for the tests.
function(suite_library name)
    cmake_parse_arguments(L "CXX_HEADER" "" "SOURCES;SUITE_DEPS;EXTERNAL;PC_REQUIRES;PC_LIBS" ${ARGN})
    _suite_isa_flags(${L_SOURCES})
    set(export_dir ${CMAKE_CURRENT_BINARY_DIR}/include)
    set(src_dir ${CMAKE_CURRENT_SOURCE_DIR})

    add_library(${name}_objs OBJECT ${L_SOURCES})
    target_include_directories(${name}_objs
        PUBLIC $<BUILD_INTERFACE:${src_dir}/include> $<BUILD_INTERFACE:${export_dir}>
        PRIVATE ${src_dir})
    set_target_properties(${name}_objs PROPERTIES DEFINE_SYMBOL ${name}_EXPORTS)
    target_compile_definitions(${name}_objs PRIVATE ${name}_EXPORTS)
    set(internal_deps)
    foreach(dep IN LISTS L_SUITE_DEPS)
        list(APPEND internal_deps ${dep}_internal)
    endforeach()
    target_link_libraries(${name}_objs PUBLIC suite_common ${L_EXTERNAL})
    foreach(dep IN LISTS L_SUITE_DEPS)
        target_include_directories(${name}_objs PUBLIC $<TARGET_PROPERTY:${dep}_objs,INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()

    # The export header lives in the build tree and is installed beside the public headers.
    generate_export_header(${name}_objs BASE_NAME ${name}
        EXPORT_FILE_NAME ${export_dir}/${name}_export.h)

    # Exported names: exactly the checked-in list.
    set(symbols_file ${src_dir}/${name}.symbols)
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(STRINGS ${symbols_file} symbols REGEX "^[A-Za-z_]")
    set(map "{\n  global:\n")
    foreach(sym IN LISTS symbols)
        string(APPEND map "    ${sym};\n")
    endforeach()
    string(APPEND map "  local: *;\n};\n")
    file(CONFIGURE OUTPUT ${version_script} CONTENT "${map}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${symbols_file})

    add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objs>)
    target_include_directories(${name} PUBLIC
        $<BUILD_INTERFACE:${src_dir}/include> $<BUILD_INTERFACE:${export_dir}>
        $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${name} PUBLIC ${L_SUITE_DEPS} PRIVATE suite_common ${L_EXTERNAL})
    target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
    # clang leaves the sanitizer runtime to the executable, so a sanitized library has open ends.
    if(NOT SUITE_LIBFUZZER)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})
    set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
        EXPORT_NAME ${name})
    add_library(suite::${name} ALIAS ${name})

    add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_objs>)
    target_link_libraries(${name}_internal PUBLIC ${name}_objs ${internal_deps} suite_common ${L_EXTERNAL})

    # Install: headers, library, CMake package and pkg-config file.
    file(GLOB public_headers ${src_dir}/include/*.h ${src_dir}/include/*.hpp)
    install(FILES ${public_headers} ${export_dir}/${name}_export.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(TARGETS ${name} EXPORT ${name}Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    install(EXPORT ${name}Targets NAMESPACE suite:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    set(deps_code "include(CMakeFindDependencyMacro)\n")
    foreach(dep IN LISTS L_SUITE_DEPS)
        string(APPEND deps_code "find_dependency(${dep} CONFIG)\n")
    endforeach()
    set(config ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake)
    file(CONFIGURE OUTPUT ${config} CONTENT
        "${deps_code}include(\"\${CMAKE_CURRENT_LIST_DIR}/${name}Targets.cmake\")\n" @ONLY)
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${config} ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
    string(REPLACE ";" " " pc_requires "${L_SUITE_DEPS}")
    string(REPLACE ";" " " pc_requires_private "${L_PC_REQUIRES}")
    string(REPLACE ";" " " pc_libs "${L_PC_LIBS}")
    # Relocatable: the prefix is found from where the .pc file was installed.
    file(RELATIVE_PATH pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc CONTENT
"prefix=\${pcfiledir}/${pc_to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${name} media library
Version: ${PROJECT_VERSION}
Requires: ${pc_requires}
Requires.private: ${pc_requires_private}
Libs: -L\${libdir} -l${name}
Libs.private: ${pc_libs}
Cflags: -I\${includedir}
" @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

    set_property(GLOBAL APPEND PROPERTY SUITE_LIBRARIES ${name})
    set_target_properties(${name} PROPERTIES SUITE_CXX_HEADER "${L_CXX_HEADER}")
endfunction()

# suite_test(<name> SOURCES ... LIBS ... [LABELS ...])
# Links the given internal libraries and the suite's test main; every test case is a CTest test.
function(suite_test name)
    if(NOT SUITE_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} PRIVATE ${T_LIBS} suite_test_main GTest::gtest GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        SUITE_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        SUITE_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
        SUITE_PYTHON="${SUITE_PYTHON}")
    set(props ${T_PROPERTIES})
    if(T_LABELS)
        list(APPEND props LABELS "${T_LABELS}")
    endif()
    if(props)
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
    else()
        gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# suite_fuzzer(<name> SOURCE <file> LIBS ... [CORPUS <dirs>])
# Without libFuzzer the target links a replay main that runs every file of <lib>/tests/regress
# and of the given corpus directories (and a few generated inputs) through the entry point.
# With SUITE_LIBFUZZER it links libFuzzer, and CTest runs each of those files once.
function(suite_fuzzer name)
    if(NOT SUITE_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(F "" "SOURCE" "LIBS;CORPUS" ${ARGN})
    add_executable(${name} ${F_SOURCE})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR}/tests/regress)
    list(APPEND dirs ${F_CORPUS})
    if(SUITE_LIBFUZZER)
        target_link_libraries(${name} PRIVATE ${F_LIBS})
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}>
                 -P ${PROJECT_SOURCE_DIR}/cmake/FuzzReplay.cmake ${dirs})
    else()
        target_link_libraries(${name} PRIVATE ${F_LIBS} suite_fuzz_main)
        add_test(NAME ${name} COMMAND ${name} ${dirs})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "fuzz")
endfunction()

# suite_bench(<name> SOURCES ... LIBS ...)
function(suite_bench name)
    if(NOT SUITE_BUILD_BENCH)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()

function(suite_install_package)
    get_property(libs GLOBAL PROPERTY SUITE_LIBRARIES)
    message(STATUS "Suite libraries: ${libs}")
endfunction()
