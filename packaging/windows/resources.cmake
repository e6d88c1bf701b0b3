# The Windows executable's own resources, its file properties and its icon, for the litcube
# target: included by app/CMakeLists.txt, so that the files it makes are in app/'s build folder.
# Product name and version for the file's properties.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in version.rc @ONLY)
target_sources(litcube PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/version.rc)

# The cube as the program's icon, made from the same picture Linux desktops show: Explorer,
# the Start menu and the installer show the executable's first icon, and Qt gives every
# window the icon named IDI_ICON1, so the program's code sets none.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
find_program(ICOTOOL_EXECUTABLE icotool)
if(RSVG_CONVERT_EXECUTABLE AND ICOTOOL_EXECUTABLE)
    set(cube_svg ${PROJECT_SOURCE_DIR}/packaging/litcube.svg)
    set(cube_ico ${CMAKE_CURRENT_BINARY_DIR}/litcube.ico)
    set(cube_icon_pngs)
    foreach(size IN ITEMS 16 24 32 48 256)
        set(png ${CMAKE_CURRENT_BINARY_DIR}/litcube-${size}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size} ${cube_svg} -o ${png}
            DEPENDS ${cube_svg})
        list(APPEND cube_icon_pngs ${png})
    endforeach()
    # The 256-pixel image stays PNG inside the icon (-r), as Windows expects at that size.
    list(POP_BACK cube_icon_pngs cube_icon_256)
    add_custom_command(OUTPUT ${cube_ico}
        COMMAND ${ICOTOOL_EXECUTABLE} -c -o ${cube_ico} ${cube_icon_pngs} -r ${cube_icon_256}
        DEPENDS ${cube_icon_pngs} ${cube_icon_256})
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/icon.rc "IDI_ICON1 ICON \"${cube_ico}\"\n")
    target_sources(litcube PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/icon.rc)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/icon.rc PROPERTIES
                                OBJECT_DEPENDS ${cube_ico})
else()
    message(WARNING "rsvg-convert or icotool not found: litcube.exe gets no icon")
endif()
