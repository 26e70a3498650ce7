# The Windows build's own part of the tests, which run under Wine (scripts/windows.sh test). Included
# from tests/CMakeLists.txt for a Windows build only.

# Processes seen from outside, for the Windows cases.
target_sources(pellivant_test_support PRIVATE
    support/windows_processes.cpp support/windows_processes.h)
target_link_libraries(pellivant_test_support PUBLIC ws2_32)

# A stand-in for yt-dlp and FFmpeg that is itself a Windows program (no Windows yt-dlp or Python can
# be had here). Linked statically, so that the copies the tests make run from any folder.
add_executable(stand_in_engine programs/stand_in_engine.cpp)
target_compile_features(stand_in_engine PRIVATE cxx_std_20)
target_link_options(stand_in_engine PRIVATE -municode -static)
foreach(name test_engine_process test_engine_locator test_shutdown test_nothing_kept test_main_window test_sign_in)
    add_dependencies(${name} stand_in_engine)
endforeach()
add_dependencies(test_shutdown pellivant_driver)

# A program of the GUI subsystem, as pellivant.exe is, that prints one console line.
qt_add_executable(console_probe WIN32 programs/console_probe.cpp)
target_link_libraries(console_probe PRIVATE pellivant_logic)
add_dependencies(test_console_line console_probe)

# Downloads on Windows through the stand-in: names, folders, FFmpeg.
pellivant_add_test(test_engine_windows pellivant_test_support)
# It also runs the whole program from a folder laid out as the installer leaves it.
add_dependencies(test_engine_windows stand_in_engine pellivant_driver pellivant-turn)

# The engine update's cases on Windows. Wine's Schannel takes only the client's side of a TLS handshake,
# so the release server in the test cannot speak TLS: a TLS front on the Linux side runs the test and
# passes its HTTPS connections on to that server in plain HTTP (support/tls_front.py).
add_test(NAME test_update_engine
         COMMAND ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/support/tls_front.py ${release_certificate} ${release_key}
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:test_update_engine>)
set_tests_properties(test_update_engine PROPERTIES TIMEOUT 600)
add_dependencies(test_update_engine stand_in_engine)

# The program opens its window through Wine on a virtual X server, and closes cleanly.
find_program(XVFB_RUN xvfb-run)
if(XVFB_RUN)
    add_test(NAME starts_under_wine
             COMMAND bash -c "set -o pipefail; \"$0\" -a wine \"$1\" open 3000 | tr -d '\\r' | grep -qx closing"
                     ${XVFB_RUN} $<TARGET_FILE:pellivant_driver>)
    set_tests_properties(starts_under_wine PROPERTIES TIMEOUT 120)
endif()

# The warm helper's fault table runs scripted Python stand-ins of the helper and reads /proc: it stays on
# Linux. Reported as a skip with its reason rather than left out unsaid.
add_test(NAME test_engine_faults
         COMMAND ${CMAKE_COMMAND} -E echo "SKIP   : EngineFaultsTest::initTestCase() the warm helper's fault table drives Python stand-ins of the helper and reads /proc; no Windows Python can be had here, so it runs on Linux only")

# The work folder's cases run real yt-dlp and Python against the local server, kill programs and mount a
# file system image with Linux tools.
add_test(NAME test_work_folder
         COMMAND ${CMAKE_COMMAND} -E echo "SKIP   : WorkFolderTest::initTestCase() the work folder's cases run the real yt-dlp and Python, kill programs and mount an image with Linux tools; none of that can be had on Windows here, so they run on Linux only")

get_property(windows_tests DIRECTORY PROPERTY TESTS)
# The layer check runs on Linux's Python; the window one uses a real (virtual) screen.
list(REMOVE_ITEM windows_tests layers starts_under_wine)
# Wine hides the Linux environment's QT_* variables from Windows programs and passes WINEQT_* ones on as
# QT_*. QtTest writes to the debugger rather than to standard error when no console is attached.
# Regular expressions without Qt's JIT, as the program sets for itself on Windows (run_pellivant): with
# it, a process whose batch thread matched one hangs in its exit.
set_property(TEST ${windows_tests} APPEND PROPERTY ENVIRONMENT
             WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_ENABLE_REGEXP_JIT=0
             WINEDEBUG=-all)
# A test whose every case is for Linux skips in initTestCase with its reason; it shows as skipped.
set_property(TEST ${windows_tests} PROPERTY SKIP_REGULAR_EXPRESSION "SKIP +: [A-Za-z_]+::initTestCase\\(")
