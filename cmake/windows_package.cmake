# Windows: the Qt and MinGW run-time files beside pellivant.exe, in the build folder and in the
# installed tree, and the packages made from that tree: an NSIS installer and a portable zip.
# Included from dist/CMakeLists.txt before CPack, for a Windows build only.

# Everything Windows loads from the program's folder: Qt's libraries, the platform plugin that opens
# windows (and the offscreen one the tests use), the native style, the ICO reader for the window
# icon, TLS through Windows' own Schannel for the engine update, and the compiler's own run-time
# libraries.
set(pellivant_qt_libraries Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
set(pellivant_qt_plugins
    platforms Qt6::QWindowsIntegrationPlugin
    tls Qt6::QSchannelBackendPlugin
    styles Qt6::QWindowsVistaStylePlugin
    imageformats Qt6::QICOPlugin)
set(pellivant_test_only_qt_libraries Qt6::Test)
set(pellivant_test_only_qt_plugins platforms Qt6::QOffscreenIntegrationPlugin)

set(pellivant_compiler_runtime)
foreach(library libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
        message(FATAL_ERROR "The compiler's run-time library ${library} was not found")
    endif()
    get_filename_component(found "${found}" REALPATH)
    list(APPEND pellivant_compiler_runtime ${found})
endforeach()

# The same files in the build folder's bin/, so that the program and the tests run from there.
set(runtime_copies)
foreach(library IN LISTS pellivant_qt_libraries pellivant_test_only_qt_libraries)
    list(APPEND runtime_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}>
         ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/)
endforeach()
foreach(library IN LISTS pellivant_compiler_runtime)
    list(APPEND runtime_copies COMMAND ${CMAKE_COMMAND} -E copy_if_different ${library}
         ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/)
endforeach()
set(plugin_pairs ${pellivant_qt_plugins} ${pellivant_test_only_qt_plugins})
while(plugin_pairs)
    list(POP_FRONT plugin_pairs folder plugin)
    list(APPEND runtime_copies
         COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}>
                 ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}/)
endwhile()
add_custom_target(pellivant_windows_runtime ALL ${runtime_copies}
                  COMMENT "Copying the Qt and MinGW run-time files beside the program" VERBATIM)

# The installed tree, which the installer and the zip hold: bin\pellivant.exe with all it loads.
foreach(library IN LISTS pellivant_qt_libraries)
    install(FILES $<TARGET_FILE:${library}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES ${pellivant_compiler_runtime} DESTINATION ${CMAKE_INSTALL_BINDIR})
set(plugin_pairs ${pellivant_qt_plugins})
while(plugin_pairs)
    list(POP_FRONT plugin_pairs folder plugin)
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
endwhile()

# deno, the JavaScript runtime that current yt-dlp needs for YouTube, beside the program, where the
# program looks for it first (scripts/windows.sh package fetches it and names it here).
set(PELLIVANT_WINDOWS_DENO "" CACHE FILEPATH "deno.exe for Windows, shipped beside pellivant.exe")
if(PELLIVANT_WINDOWS_DENO)
    install(PROGRAMS ${PELLIVANT_WINDOWS_DENO} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# FFmpeg (ffmpeg.exe and ffprobe.exe), which yt-dlp joins video and sound and makes MP3 files with,
# beside the program, where the program points yt-dlp (scripts/windows.sh package builds them from
# Debian's sources and names their folder here: bin\ and licenses\).
set(PELLIVANT_WINDOWS_FFMPEG "" CACHE PATH "FFmpeg for Windows: a folder with bin\\ffmpeg.exe, bin\\ffprobe.exe and licenses\\")
if(PELLIVANT_WINDOWS_FFMPEG)
    install(PROGRAMS ${PELLIVANT_WINDOWS_FFMPEG}/bin/ffmpeg.exe ${PELLIVANT_WINDOWS_FFMPEG}/bin/ffprobe.exe
            DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(DIRECTORY ${PELLIVANT_WINDOWS_FFMPEG}/licenses/ DESTINATION licenses)
endif()
set(PELLIVANT_WINDOWS_DENO_LICENSE "" CACHE FILEPATH "deno's licence text")
if(PELLIVANT_WINDOWS_DENO_LICENSE)
    install(FILES ${PELLIVANT_WINDOWS_DENO_LICENSE} DESTINATION licenses RENAME deno-LICENSE)
endif()
# Qt's libraries are under the LGPL version 3, which refers to the GPL version 3; Debian keeps both texts.
foreach(text LGPL-3 GPL-3)
    if(EXISTS /usr/share/common-licenses/${text})
        install(FILES /usr/share/common-licenses/${text} DESTINATION licenses RENAME Qt-${text})
    endif()
endforeach()

# The installer's last page offers to get yt-dlp at once, since nothing downloads without it, and to
# start Pellivant. The update runs in a console window of its own, where it shows its steps. The page
# after the welcome lists what comes with the program; nothing there needs agreeing to.
# CPack writes these lines into its own configuration file, which CMake reads again, so quotes and
# backslashes meant for NSIS are escaped twice; NSIS's single quotes need none.
set(pellivant_finish_page "!define MUI_LICENSEPAGE_BUTTON '$(^NextBtn)'
!define MUI_LICENSEPAGE_TEXT_BOTTOM 'Click Next to continue.'
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT 'Get the current yt-dlp now'
!define MUI_FINISHPAGE_RUN_FUNCTION PellivantGetEngine
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT 'Start Pellivant'
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION PellivantStart
Function PellivantGetEngine
  Exec '\\\"$INSTDIR\\\\bin\\\\pellivant-update-engine.exe\\\"'
FunctionEnd
Function PellivantStart
  Exec '\\\"$INSTDIR\\\\bin\\\\pellivant.exe\\\"'
FunctionEnd")

# The installer's first page after the welcome says what comes with the program, under which licences.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/dist/windows/included.txt)

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGING_INSTALL_PREFIX "")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_FILE_NAME pellivant-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Pellivant)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Pellivant)
# The Start-menu entries: bin\pellivant.exe as Pellivant, and the engine update.
set(CPACK_PACKAGE_EXECUTABLES pellivant Pellivant pellivant-update-engine "Update yt-dlp for Pellivant")
set(CPACK_NSIS_PACKAGE_NAME Pellivant)
set(CPACK_NSIS_DISPLAY_NAME Pellivant)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/app_icon.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/app_icon.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\pellivant.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# A 64-bit installer (Debian's NSIS makes 32-bit ones by default, which a 64-bit-only Wine cannot run),
# and an uninstaller that also removes the vendor's registry key it made when nothing else is in it.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
${pellivant_finish_page}
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX Software\\\\${CPACK_PACKAGE_VENDOR}
FunctionEnd")
