# Flags for the project's own targets. Warnings are errors in our code; generated Qt code is
# compiled with the same flags and is clean under them.
set(VL_WARNINGS -Wall -Wextra -Werror -Wno-error=deprecated-declarations)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2/-O3 reports std::optional members as maybe-uninitialized where they are not (a
  # known false positive); it stays a warning instead of failing optimised builds.
  list(APPEND VL_WARNINGS -Wno-error=maybe-uninitialized)
endif()

if(VL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# vl_target(<target>): the project's compile settings for one of its own targets.
function(vl_target target)
  target_compile_options(${target} PRIVATE ${VL_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER
                                               QT_NO_CAST_FROM_BYTEARRAY)
endfunction()

# vl_pch(<target>): a shared precompiled header of Qt Core for a library or test.
function(vl_pch target)
  target_precompile_headers(${target} PRIVATE <QtCore/QObject> <QtCore/QString> <QtCore/QJsonObject>
                            <QtCore/QJsonDocument> <QtCore/QPointer> <functional> <memory>)
endfunction()
