# Cross-building for 64-bit Windows with Debian's MinGW-w64 (POSIX threads), for Qt itself and for
# Pellivant. The Windows Qt prefix comes from PELLIVANT_WINDOWS_QT (cache variable or environment);
# the programs built here run under Wine where CMake or CTest needs to run one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
find_program(mingw_ar NAMES ${mingw_triplet}-ar REQUIRED)
find_program(mingw_ranlib NAMES ${mingw_triplet}-ranlib REQUIRED)
set(CMAKE_AR ${mingw_ar} CACHE FILEPATH "MinGW archiver")
set(CMAKE_RANLIB ${mingw_ranlib} CACHE FILEPATH "MinGW ranlib")

if(NOT PELLIVANT_WINDOWS_QT AND DEFINED ENV{PELLIVANT_WINDOWS_QT})
    set(PELLIVANT_WINDOWS_QT "$ENV{PELLIVANT_WINDOWS_QT}")
endif()
# try_compile projects read this file again and need the same search roots.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLIVANT_WINDOWS_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet})
if(PELLIVANT_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH ${PELLIVANT_WINDOWS_QT})
endif()
# Build tools come from the Linux side; libraries, headers and packages only from Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(wine_program NAMES wine)
if(wine_program)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_program})
endif()
