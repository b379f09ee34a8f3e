# The native library's sources and floating-point flags for the CMake builds
# outside R (tests/native, tests/fuzz, bench), read from src/Makevars.in,
# the one list of both:
#
#   ZEMBRIK_SRC             the src folder
#   ZEMBRIK_NATIVE_SOURCES  the sources of OBJECTS, without those of
#                           src/binding (the only code that needs R's headers)
#   ZEMBRIK_FP_FLAGS        ZEMBRIK_FP_FLAGS_WANTED, every one of them: these
#                           builds use GCC or clang, which take them all, and
#                           a compiler that refuses one fails the build
#                           rather than build without it
#
# A source file under src that OBJECTS does not list fails the configure
# step, so that neither list can lose one.
set(ZEMBRIK_SRC ${CMAKE_CURRENT_LIST_DIR}/../src)
get_filename_component(ZEMBRIK_SRC ${ZEMBRIK_SRC} ABSOLUTE)
set(zembrik_makevars ${ZEMBRIK_SRC}/Makevars.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zembrik_makevars})

file(READ ${zembrik_makevars} zembrik_makevars_text)
# Continued lines joined, and a line break in front so that every
# assignment follows one.
string(REGEX REPLACE "\\\\\n" " " zembrik_makevars_text "\n${zembrik_makevars_text}")

# The value of the assignment `NAME = value` in src/Makevars.in, as a list.
function(zembrik_makevars_value name out)
  string(REGEX MATCH "\n${name}[ \t]*=[^\n]*" line "${zembrik_makevars_text}")
  if(NOT line)
    message(FATAL_ERROR "src/Makevars.in has no ${name}")
  endif()
  string(REGEX REPLACE "^\n${name}[ \t]*=" "" value "${line}")
  separate_arguments(value UNIX_COMMAND "${value}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

zembrik_makevars_value(OBJECTS zembrik_objects)
zembrik_makevars_value(ZEMBRIK_FP_FLAGS_WANTED ZEMBRIK_FP_FLAGS)

set(ZEMBRIK_NATIVE_SOURCES)
set(zembrik_listed)
foreach(object ${zembrik_objects})
  string(REGEX REPLACE "\\.o$" ".cpp" source ${object})
  if(NOT EXISTS ${ZEMBRIK_SRC}/${source})
    message(FATAL_ERROR "src/Makevars.in lists ${object}, but there is no src/${source}")
  endif()
  list(APPEND zembrik_listed ${source})
  if(NOT source MATCHES "^binding/")
    list(APPEND ZEMBRIK_NATIVE_SOURCES ${ZEMBRIK_SRC}/${source})
  endif()
endforeach()

file(GLOB_RECURSE zembrik_present RELATIVE ${ZEMBRIK_SRC} CONFIGURE_DEPENDS ${ZEMBRIK_SRC}/*.cpp)
foreach(source ${zembrik_present})
  list(FIND zembrik_listed ${source} at)
  if(at EQUAL -1)
    message(FATAL_ERROR "src/${source} is not in OBJECTS of src/Makevars.in")
  endif()
endforeach()
