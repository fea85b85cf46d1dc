# Debian packages with CPack (the 'deb' preset: a release build for /usr).
#   libquibvoicerec1     runtime: the server, the stand-in libraries, the type library
#   libquibvoicerec-dev  development: headers, link names, CMake and pkg-config files, the IDL
#   quibvoicerec-tools   tools: quibhost, tlbc, their manual pages, the shell completion
# Dependencies on Debian's libraries come from dpkg-shlibdeps; the packages
# depend on each other at exactly this version.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibvoicerec)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "quibVoiceRec maintainers <quibvoicerec@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, needed by the tools, are found (and left to the
# explicit dependency) in the runtime package's staging folder. One folder
# only: CMake 3.25 passes several as a single argument.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/Linux/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-Linux/runtime${CMAKE_INSTALL_FULL_LIBDIR})
set(_quib_exact "(= ${PROJECT_VERSION}-1)")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquibvoicerec${QUIB_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "In-process automation server for voice notes\n"
    " The server library and the libraries of the platform services it runs on.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquibvoicerec-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libquibvoicerec${QUIB_SOVERSION} ${_quib_exact}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "In-process automation server for voice notes: development files\n"
    " Headers for early- and late-bound clients and event sinks, a CMake package and a pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME quibvoicerec-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libquibvoicerec${QUIB_SOVERSION} ${_quib_exact}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "In-process automation server for voice notes: quibhost and tlbc\n"
    " quibhost registers the server, runs its demo, makes late-bound calls and applies registry scripts;\n"
    " tlbc compiles type libraries.")

include(CPack)
