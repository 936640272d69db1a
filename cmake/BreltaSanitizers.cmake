# BRELTA_SANITIZERS: the sanitizers every target of the build is compiled and linked with
# ("address;undefined"). The asan preset sets it; other builds leave it empty.
set(BRELTA_SANITIZERS "" CACHE STRING "Sanitizers to build with (semicolon-separated: address, undefined)")

if(BRELTA_SANITIZERS)
    list(JOIN BRELTA_SANITIZERS "," _brelta_sanitizers)
    # Frame pointers keep the sanitizers' stack traces whole; a failure ends the program, so CI sees it.
    add_compile_options(-fsanitize=${_brelta_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_brelta_sanitizers})
endif()

# A test whose program runs Qt WebEngine: Chromium's own allocator frees, inside the library, what ASan's
# new/delete pairing checks take for mismatches. Those two checks are off for such a test; every other
# check, and the leak check, still covers our code in it. Chromium's code has no frame pointers: a leak's
# stack is walked in full, or it stops short of the library its suppression names.
function(brelta_sanitize_web_engine_test name)
    if("address" IN_LIST BRELTA_SANITIZERS)
        set(tests ${name})
        if(TEST ${name}_pipewire) # its twin beside PipeWire (brelta_add_test)
            list(APPEND tests ${name}_pipewire)
        endif()
        set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
            "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0:alloc_dealloc_mismatch=0:fast_unwind_on_malloc=0")
    endif()
endfunction()
