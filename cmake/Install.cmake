# The installed layout (`cmake --install build --prefix P`):
#   P/lib/velmiro/Velmiro.app/...        the bundle tree as built under build/bundle
#   P/lib/velmiro/bin/orvanes, *.so      orvanes beside its modules, as under build/bin
#   P/bin/velmiro, P/bin/orvanes         a script that starts the app, a link to
#                                        orvanes (each program finds its bundle or
#                                        modules from /proc/self/exe)
#   P/share/applications/                the app's entry (URL schemes) and KDE's
#                                        grant for the installed orvanes
#   P/share/icons/hicolor/               the app's icons
#   P/share/metainfo/                    the AppStream description
#   P/share/man/man1/                    the manual pages of velmiro and orvanes

set(_packaging "${CMAKE_SOURCE_DIR}/packaging")
set(_app "${VELMIRO_APP_DIR}")

# The command-line test client of the connection (tools/request) stays in the build.
install(DIRECTORY "${VELMIRO_BUNDLE_ROOT}/" DESTINATION lib/velmiro USE_SOURCE_PERMISSIONS
        PATTERN "tandemry-request" EXCLUDE)
install(PROGRAMS "${CMAKE_BINARY_DIR}/bin/orvanes" DESTINATION lib/velmiro/bin)
# The modules are loaded, never linked: plain files, as a shared object is shipped.
install(FILES "${CMAKE_BINARY_DIR}/bin/orvanes-platform.so" "${CMAKE_BINARY_DIR}/bin/orvanes-apps.so"
              "${CMAKE_BINARY_DIR}/bin/orvanes-screen.so" "${CMAKE_BINARY_DIR}/bin/orvanes-wlr-screen.so"
              "${CMAKE_BINARY_DIR}/bin/orvanes-cursor.so"
        DESTINATION lib/velmiro/bin)
install(DIRECTORY "${_app}/Contents/Resources/icons/hicolor" DESTINATION share/icons)
install(FILES "${_packaging}/velmiro.1" "${_packaging}/orvanes.1" DESTINATION share/man/man1)

# The GNOME companion is not installed system-wide: the app carries both of
# its builds (GNOME Shell 43-44 and 45 and later) and writes the one the
# running shell loads into the person's extensions when they allow it.

# Files naming installed paths are written at install time, for the prefix given then.
set(_templates
  "velmiro.desktop.in|share/applications|${VELMIRO_APP_IDENTIFIER}.desktop"
  "orvanes-kde.desktop.in|share/applications|${VELMIRO_APP_IDENTIFIER}.orvanes.desktop"
  "velmiro.metainfo.xml.in|share/metainfo|${VELMIRO_APP_IDENTIFIER}.metainfo.xml")
foreach(_entry ${_templates})
  string(REPLACE "|" ";" _parts "${_entry}")
  list(GET _parts 0 _template)
  list(GET _parts 1 _folder)
  list(GET _parts 2 _name)
  install(CODE "
    set(VELMIRO_APP_IDENTIFIER \"${VELMIRO_APP_IDENTIFIER}\")
    set(VELMIRO_VERSION \"${VELMIRO_VERSION}\")
    set(VELMIRO_MAKER_DOMAIN \"${VELMIRO_MAKER_DOMAIN}\")
    # The day of the build (SOURCE_DATE_EPOCH's when set).
    string(TIMESTAMP VELMIRO_RELEASE_DATE \"%Y-%m-%d\" UTC)
    set(VELMIRO_INSTALLED_BIN \"\${CMAKE_INSTALL_PREFIX}/bin\")
    set(VELMIRO_INSTALLED_LIB \"\${CMAKE_INSTALL_PREFIX}/lib/velmiro\")
    set(_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_folder}/${_name}\")
    message(STATUS \"Installing: \${_out}\")
    configure_file(\"${_packaging}/${_template}\" \"\${_out}\" @ONLY)
    file(CHMOD \"\${_out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_out}\")")
endforeach()

# velmiro starts the app by its own path: the toolkit names the windows' class
# after the program's name (Velmiro, the entry's StartupWMClass), which a link
# named velmiro would give instead.
install(CODE "
  set(_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/velmiro\")
  message(STATUS \"Installing: \${_out}\")
  # Never written through a link an earlier install left there.
  file(REMOVE \"\${_out}\")
  file(WRITE \"\${_out}\" \"#!/bin/sh\\nexec '\${CMAKE_INSTALL_PREFIX}/lib/velmiro/Velmiro.app/Contents/MacOS/Velmiro' \\\"\\$@\\\"\\n\")
  file(CHMOD \"\${_out}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_out}\")")

# orvanes is a relative link: it finds its modules from /proc/self/exe.
foreach(_link "orvanes|../lib/velmiro/bin/orvanes")
  string(REPLACE "|" ";" _parts "${_link}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _target)
  install(CODE "
    set(_out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${_name}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    message(STATUS \"Installing: \${_out} -> ${_target}\")
    file(CREATE_LINK \"${_target}\" \"\${_out}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_out}\")")
endforeach()

# What the installed layout is made of, built without the tests
# (`cmake --build build --target velmiro_installable`).
get_property(_bundle_targets GLOBAL PROPERTY VELMIRO_BUNDLE_TARGETS)
list(REMOVE_ITEM _bundle_targets tandemry_request)
add_custom_target(velmiro_installable)
foreach(_target ${_bundle_targets} orvanes orvanes-platform orvanes-apps orvanes-screen orvanes-wlr-screen
        orvanes-cursor
        velmiro_bundle_info velmiro_app_icon velmiro_standin_state_script velmiro_standin_runtime
        velmiro_host_agent_plist)
  if(TARGET ${_target})
    add_dependencies(velmiro_installable ${_target})
  endif()
endforeach()
