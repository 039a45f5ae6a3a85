# Shared build settings for the project's own targets: warnings as errors,
# optional sanitizers, and one library per subsystem folder made of the
# sources found in it.

function(corvane_apply_settings target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-qual
    -Wformat=2 -Wimplicit-fallthrough -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports impossible overlaps inside std::string's own
    # concatenation (a known false positive of that release).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_compile_definitions(${target} PRIVATE
    QT_NO_CAST_FROM_BYTEARRAY QT_NO_URL_CAST_FROM_STRING
    QT_DISABLE_DEPRECATED_BEFORE=0x060400)
  if(CORVANE_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    if(kind STREQUAL "EXECUTABLE")
      # The sanitizers' metadata gives a position-independent program
      # millions of relocations to apply at every start (half a second per
      # test process); a fixed-address link resolves them once, here.
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endif()
  if(CORVANE_TSAN AND kind STREQUAL "EXECUTABLE")
    # Shows ThreadSanitizer the ordering of Qt's event queues, threads and
    # out-of-line locks, and starts QProcess children in a way it follows
    # (the files say how). Their entries into Qt and the C library take the
    # place of the libraries' own for the Qt libraries too, so the program
    # exports them.
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tools/tsan/QtEventOrder.cpp"
      "${PROJECT_SOURCE_DIR}/tools/tsan/QtProcessFork.cpp")
    target_link_libraries(${target} PRIVATE Qt6::Core ${CMAKE_DL_LIBS})
    target_link_options(${target} PRIVATE
      "LINKER:--export-dynamic-symbol=_ZN16QCoreApplication9postEventEP7QObjectP6QEventi"
      "LINKER:--export-dynamic-symbol=_ZN11QMetaObject16invokeMethodImpl*"
      "LINKER:--export-dynamic-symbol=_ZN11QMetaObject8activate*"
      "LINKER:--export-dynamic-symbol=_ZN11QMetaObject12invokeMethodEP7QObjectPKc*"
      "LINKER:--export-dynamic-symbol=_ZN7QObject11deleteLaterEv"
      "LINKER:--export-dynamic-symbol=_ZN7QThread4waitE14QDeadlineTimer"
      "LINKER:--export-dynamic-symbol=_ZNK7QThread10isFinishedEv"
      "LINKER:--export-dynamic-symbol=_ZN15QRecursiveMutex*"
      "LINKER:--export-dynamic-symbol=_ZN14QWaitCondition4waitEP6QMutex*"
      "LINKER:--export-dynamic-symbol=_ZN10QSemaphore*"
      "LINKER:--export-dynamic-symbol=_ZN7QObject11connectImpl*"
      "LINKER:--export-dynamic-symbol=_ZNK20QFutureInterfaceBase6derefTEv"
      "LINKER:--export-dynamic-symbol=clone")
  endif()
endfunction()

# corvane_library(<name> [EXCLUDE <file names>...] [DEPS <targets>...])
# Builds every source of the current folder and its sub-folders into a static
# library; a folder without sources yet gives an interface library.
function(corvane_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
    "${CMAKE_CURRENT_SOURCE_DIR}/*.ui" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(has_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(has_cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    corvane_apply_settings(${name})
    if(CORVANE_SANITIZE)
      target_link_options(${name} INTERFACE -fsanitize=address,undefined)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
