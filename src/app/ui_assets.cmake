# What the screens draw with: Qt's GUI, SVG and widgets, and the icons, fonts and images
# of assets/ compiled in as resources under ":/assets/...".
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Svg Widgets)
target_link_libraries(calvoro_app PUBLIC Qt6::Gui Qt6::Svg Qt6::Widgets)

file(GLOB CALVORO_UI_ASSETS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/app_icons/*.svg
     ${PROJECT_SOURCE_DIR}/assets/images/*.svg)
qt_add_resources(calvoro_app calvoro_ui_assets PREFIX "/" BASE ${PROJECT_SOURCE_DIR} FILES ${CALVORO_UI_ASSETS})
# The fonts stay uncompressed: FreeType then reads them where the program's image
# holds them (CalvoroThemes::loadFonts), instead of an unpacked copy on the heap.
file(GLOB CALVORO_UI_FONTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/fonts/*.ttf)
qt_add_resources(calvoro_app calvoro_ui_fonts PREFIX "/" BASE ${PROJECT_SOURCE_DIR} OPTIONS --no-compress
                 FILES ${CALVORO_UI_FONTS})
