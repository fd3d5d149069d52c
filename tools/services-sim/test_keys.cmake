# The TEST keys as a header, sim/test_keys.h under <folder>: the services sign with them wherever
# they are started from, and the Windows build's crypto test checks their signatures. Read again
# whenever a key file changes.
function(velk_test_keys_header folder)
    set(keys ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/keys)
    file(READ ${keys}/local-test-private.pem VELK_SIM_LOCAL_TEST_PRIVATE_KEY)
    file(READ ${keys}/local-test-public.pem VELK_SIM_LOCAL_TEST_PUBLIC_KEY)
    file(READ ${keys}/other-studio-test-private.pem VELK_SIM_OTHER_STUDIO_PRIVATE_KEY)
    file(READ ${keys}/other-studio-test-public.pem VELK_SIM_OTHER_STUDIO_PUBLIC_KEY)
    file(READ ${keys}/rotated-test-private.pem VELK_SIM_ROTATED_PRIVATE_KEY)
    file(READ ${keys}/rotated-test-public.pem VELK_SIM_ROTATED_PUBLIC_KEY)
    file(GLOB key_files ${keys}/*.pem)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_files})
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/sim/test_keys.h.in ${folder}/sim/test_keys.h @ONLY)
endfunction()
