# How the suites run in a sanitized build (QUELLIT_SANITIZE), and the few narrow exceptions.
# The programs the tests start (QuellitServer, QuellitApp) inherit these settings.
#
# An exception is only for a report wholly inside a library: one kind of report, for one suite,
# with the library frame it comes from named beside it. Never switch a sanitizer off for all.

# Every report stops the program with a stack; leaks are not looked for (Qt, fontconfig and
# WebEngine keep much on purpose until exit, and the servers are stopped by a signal).
set(QUELLIT_ASAN_OPTIONS "detect_leaks=0")
set(QUELLIT_UBSAN_OPTIONS "print_stacktrace=1:halt_on_error=1")
# die_after_fork=0: QProcess starts programs through clone(CLONE_VM | CLONE_VFORK), and this
# libtsan's clone interceptor runs its after-fork code in the child, in the parent's memory; the
# test process is then taken for a forked child and killed at its next new thread. The programs
# it starts run exec'd afresh, fully checked.
set(QUELLIT_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")

# Per-suite additions: QUELLIT_ASAN_OPTIONS_<suite>.

# tst_map: new-delete-type-mismatch with every frame of both the new and the delete inside
# libQt6WebEngineCore.so.6 (Chromium's own objects, made and freed there). This kind of report
# has no suppressions entry, only this option; it is off for this one suite.
set(QUELLIT_ASAN_OPTIONS_tst_map "new_delete_type_mismatch=0")

# quellit_sanitizer_environment(SUITE OUT): the environment entries for SUITE, empty when the
# build is not sanitized.
function(quellit_sanitizer_environment suite out)
    set(entries "")
    if(QUELLIT_SANITIZE STREQUAL "thread")
        list(APPEND entries "TSAN_OPTIONS=${QUELLIT_TSAN_OPTIONS}")
    elseif(QUELLIT_SANITIZE OR QUELLIT_FUZZ)
        set(asan "${QUELLIT_ASAN_OPTIONS}")
        if(DEFINED QUELLIT_ASAN_OPTIONS_${suite})
            string(APPEND asan ":${QUELLIT_ASAN_OPTIONS_${suite}}")
        endif()
        list(APPEND entries "ASAN_OPTIONS=${asan}" "UBSAN_OPTIONS=${QUELLIT_UBSAN_OPTIONS}")
    endif()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()
