# The Windows build, cross-built with mingw-w64 (scripts/windows.sh): the service
# (doorlockd.exe), the tools, and the card encoder simulator as libDriver_M1-0.dll with
# encoder-sim.exe, with their tests, which run under wine in the x86-64 build; and, where Qt was
# built for the width (DOORLOCK_WINDOWS_QT, x86-64), the window program with its tests. The
# PostgreSQL client library is not built for Windows here, so the shared record store and the
# Linux packages have no place in it: the records are kept in Client.mdb.
if(NOT DOORLOCK_WINDOWS_QT)
    set(DOORLOCK_BUILD_GUI OFF)
endif()

# The program file carries the padlock the program draws, which Explorer and the Start menu
# show for it: the build machine's own icon renderer writes it as an .ico (scripts/windows.sh
# builds the renderer), and the resource compiler links it in under the name Windows programs
# give their first icon.
function(doorlock_add_program_file_icon target)
    set(DOORLOCK_HOST_RENDER_PROGRAM_ICON "" CACHE FILEPATH
        "render_program_icon built for the build machine")
    if(NOT DOORLOCK_HOST_RENDER_PROGRAM_ICON)
        message(FATAL_ERROR "The Windows window program needs DOORLOCK_HOST_RENDER_PROGRAM_ICON")
    endif()
    set(icon ${CMAKE_CURRENT_BINARY_DIR}/${target}.ico)
    set(resources ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    add_custom_command(
        OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${DOORLOCK_HOST_RENDER_PROGRAM_ICON} --ico ${icon}
        DEPENDS ${DOORLOCK_HOST_RENDER_PROGRAM_ICON}
        COMMENT "Rendering the program's icon for its program file"
        VERBATIM)
    file(WRITE ${resources} "IDI_ICON1 ICON \"${icon}\"\n")
    set_source_files_properties(${resources} PROPERTIES OBJECT_DEPENDS ${icon})
    target_sources(${target} PRIVATE ${resources})
endfunction()
