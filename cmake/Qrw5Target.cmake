# One place that decides warnings and sanitizers for every target of ours.
function(qrw5_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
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
