# llama.cpp, the engine of the on-device model: its source comes from the
# pinned npm package with our patches applied (scripts/llama-cpp-source.sh,
# run once into the build folder) and is built here as static libraries:
# libllama and ggml with its CPU backend, tuned for this machine
# (scripts/run.sh builds the app where it runs). A prompt's large matrix
# products go to a backend of ours (llm/products/PromptProductBackend) in
# place of ggml's BLAS backend. None of its tools, examples, tests or server.
#
# Defines the targets `quillmere_llama_cpp` to link against and
# `quillmere_ggml_backend_interface`, ggml's interface for backends.

set(QUILLMERE_LLAMA_CPP_DIR "${CMAKE_BINARY_DIR}/llama.cpp-source" CACHE PATH
    "Where llama.cpp's source is fetched to")
option(QUILLMERE_LLAMA_OPENMP "Build llama.cpp's CPU backend with OpenMP threads" OFF)

function(quillmere_add_llama_cpp)
  # A changed, added or removed patch (or pin) fetches the source again at
  # the next build.
  file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/scripts/llama-cpp-patches/*.patch")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/scripts/llama-cpp-source.sh" ${patches})
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/llama-cpp-source.sh" "${QUILLMERE_LLAMA_CPP_DIR}"
    OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS "${source}/include/llama.h")
    message(FATAL_ERROR "llama.cpp's source could not be fetched (see above)")
  endif()

  # Local to this function, so to llama.cpp's directories only.
  set(CMAKE_CXX_STANDARD 17)
  set(CMAKE_AUTOMOC OFF)
  set(BUILD_SHARED_LIBS OFF)
  set(GGML_NATIVE ON)
  set(GGML_OPENMP ${QUILLMERE_LLAMA_OPENMP})
  set(GGML_BACKEND_DL OFF)
  set(GGML_CPU ON)
  set(GGML_BLAS OFF)
  set(LLAMA_BUILD_COMMON OFF)
  set(LLAMA_BUILD_TESTS OFF)
  set(LLAMA_BUILD_TOOLS OFF)
  set(LLAMA_BUILD_EXAMPLES OFF)
  set(LLAMA_BUILD_SERVER OFF)
  set(LLAMA_BUILD_APP OFF)
  set(LLAMA_OPENSSL OFF)
  set(LLAMA_ALL_WARNINGS OFF)
  # Its own sources, not ours: no warnings.
  set(CMAKE_C_FLAGS "${CMAKE_C_FLAGS} -w")
  set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS} -w")
  add_subdirectory("${source}" "${CMAKE_BINARY_DIR}/llama.cpp-build" EXCLUDE_FROM_ALL SYSTEM)
  # No debug information either (it would double their build time); their
  # symbols still name the functions in a backtrace.
  foreach(target llama ggml ggml-base ggml-cpu)
    target_compile_options(${target} PRIVATE -g0)
  endforeach()
  # A backend's side of ggml (ggml-backend-impl.h) is not among its installed
  # headers; ours is built against this pinned source.
  add_library(quillmere_ggml_backend_interface INTERFACE)
  target_include_directories(quillmere_ggml_backend_interface SYSTEM INTERFACE "${source}/ggml/src")
  target_link_libraries(quillmere_ggml_backend_interface INTERFACE ggml-base)
endfunction()

quillmere_add_llama_cpp()

add_library(quillmere_llama_cpp INTERFACE)
target_link_libraries(quillmere_llama_cpp INTERFACE llama ggml ggml-cpu)
# ggml's clears of host buffers go to llm/engine/ZeroedMemory, which hands
# whole pages back rather than writing them: a context's cache then takes
# memory only as it fills.
target_link_options(quillmere_llama_cpp INTERFACE "LINKER:--wrap=ggml_backend_buffer_clear")
target_link_libraries(quillmere_llama_cpp INTERFACE "$<LINK_ONLY:quillmere_zeroed_memory>")
