# One place that decides warnings and sanitizers for every target of ours,
# and that puts the memory manager into every program.
#
#   qrw5_target_options(<target> [NO_MEMORY_MANAGER] [NO_OPERATOR_WRAP])
#
# An executable gets the memory manager's objects and the linker options that
# route the global new/delete operators to it. NO_OPERATOR_WRAP leaves the
# operators to the C++ library (only for measuring what the manager costs);
# NO_MEMORY_MANAGER is for the memory manager's own objects.
function(qrw5_target_options target)
  cmake_parse_arguments(PARSE_ARGV 1 opt "NO_MEMORY_MANAGER;NO_OPERATOR_WRAP" "" "")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  # Sized delete is not routed to the manager: compile every delete of ours
  # as the unsized operator, which is.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-sized-deallocation>)
  # With its checks on, the C++ library's std::string is compiled into our
  # objects instead of being called in the shared library, so its memory,
  # too, comes from the manager. The checks (bounds of operator[] and the
  # like) are worth having in an installer in any case.
  target_compile_definitions(${target} PRIVATE _GLIBCXX_ASSERTIONS)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT opt_NO_MEMORY_MANAGER)
    target_link_libraries(${target} PRIVATE qrw5_memory)
    if(NOT opt_NO_OPERATOR_WRAP)
      target_link_libraries(${target} PRIVATE qrw5_operator_wrap)
    endif()
  endif()
  if(QRW5_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(QRW5_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QRW5_FUZZ)
    # Coverage for libFuzzer in every library, so a fuzz target sees inside
    # the code it drives, not only its own file.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(QRW5_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# A fuzz target: a libFuzzer program under QRW5_FUZZ (clang), otherwise a plain
# program that replays the files or directories given on its command line, so
# the target is compiled in every build and cannot rot.
function(qrw5_fuzz_target name)
  add_executable(${name} ${ARGN})
  qrw5_target_options(${name})
  if(QRW5_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz_replay_main.cpp)
  endif()
endfunction()

# Makes the headers of a library visible to it and to whatever links it, and
# nothing else of the tree: each library is seen only through its own
# headers (exported under their project paths), so an arrow that the layering
# forbids (install/ to app/, say) fails to compile instead of creeping in.
#
#   qrw5_export_headers(<target> <header>...)   headers relative to the
#                                                current source directory
function(qrw5_export_headers target)
  set(stage ${CMAKE_BINARY_DIR}/exported/${target})
  foreach(header IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    get_filename_component(dir ${stage}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${stage}/${rel} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${stage})
endfunction()
