# Run as `cmake -DFILES=a;b;... -DSTAMP=path -P check_web_library.cmake`.
# Fails when one of FILES, the sources of what the web page is built from,
# uses a part of the C++ library that Emscripten 3.1.6's libc++ lacks, so that
# a native build stops at once instead of only the web build. The web build
# itself compiles these files and fails on anything else it lacks.
set(missing "std::ranges::equal|make_unique_for_overwrite|std::jthread")
set(found "")
foreach(file IN LISTS FILES)
    file(STRINGS "${file}" lines REGEX "${missing}")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        string(APPEND found "\n  ${file}: ${line}")
    endforeach()
endforeach()
if(found)
    message(FATAL_ERROR "The web build's C++ library (Emscripten 3.1.6) lacks what these lines use:${found}")
endif()
file(TOUCH "${STAMP}")
