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
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX Software\\\\${CPACK_PACKAGE_VENDOR}
FunctionEnd")
