# cmake -DCARGO=... -DRUSTC=... -DVERSION=... -DCACHE=... -DOUTPUT=... -P BuildTun2proxy.cmake
# Installs the pinned crate into CACHE/root once (its own lock file,
# --locked) and copies the program to OUTPUT. An installed program is used
# as it is: asking cargo again would reach the registry for nothing.
set(_program ${CACHE}/root/bin/tun2proxy-bin)
if(NOT EXISTS ${_program})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env RUSTC=${RUSTC} ${CARGO} install tun2proxy --version ${VERSION} --locked --bin tun2proxy-bin
                --root ${CACHE}/root --target-dir ${CACHE}/target
        RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0 OR NOT EXISTS ${_program})
        message(FATAL_ERROR "cargo install tun2proxy ${VERSION} failed (${_result})")
    endif()
endif()
file(COPY_FILE ${_program} ${OUTPUT} ONLY_IF_DIFFERENT)
