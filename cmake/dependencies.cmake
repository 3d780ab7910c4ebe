# System libraries from Debian 12 packages (scripts/setup installs them).
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS json url)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(PNG REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(date REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FYAML REQUIRED IMPORTED_TARGET libfyaml)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_library(vellmar_deps INTERFACE)
target_link_libraries(vellmar_deps INTERFACE
  Boost::headers Boost::json Boost::url
  OpenSSL::SSL OpenSSL::Crypto CURL::libcurl
  ZLIB::ZLIB BZip2::BZip2 LibLZMA::LibLZMA PNG::PNG
  PkgConfig::FYAML PkgConfig::RE2 PkgConfig::UTF8PROC PkgConfig::ARCHIVE PkgConfig::ZSTD PkgConfig::BROTLI
  spdlog::spdlog fmt::fmt date::date date::date-tz
  Threads::Threads ${CMAKE_DL_LIBS})
