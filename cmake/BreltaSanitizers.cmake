# BRELTA_SANITIZERS: the sanitizers every target of the build is compiled and linked with
# ("address;undefined"). The asan preset sets it; other builds leave it empty.
set(BRELTA_SANITIZERS "" CACHE STRING "Sanitizers to build with (semicolon-separated: address, undefined)")

if(BRELTA_SANITIZERS)
    list(JOIN BRELTA_SANITIZERS "," _brelta_sanitizers)
    # Frame pointers keep the sanitizers' stack traces whole; a failure ends the program, so CI sees it.
    add_compile_options(-fsanitize=${_brelta_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_brelta_sanitizers})
endif()
