# Compiler cache: paths are taken relative to the source root and the working
# folder is not hashed, so a fresh clone in another folder reuses the cache.
# The cache is capped so repeated builds never fill a small disk.
find_program(TAVRINE_CCACHE ccache)
if(TAVRINE_CCACHE)
    set(_launcher ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=true
        CCACHE_MAXSIZE=5G
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${TAVRINE_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()
