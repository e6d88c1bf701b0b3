# What the toolchain files for Debian's cross compilers share: they set CUBE_CROSS_TRIPLET (the GNU
# triplet, which is also the multiarch folder name) and CMAKE_SYSTEM_PROCESSOR, then include this.
# The target's libraries, Qt's among them, are Debian's multiarch packages of that architecture
# (qtbase5-dev:arm64 and the like), installed beside the host's in /usr/lib/<triplet>; Qt's tools
# (moc, uic, rcc) are the host's, which Qt's CMake files name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CUBE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CUBE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CUBE_CROSS_TRIPLET})
set(PKG_CONFIG_EXECUTABLE ${CUBE_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
