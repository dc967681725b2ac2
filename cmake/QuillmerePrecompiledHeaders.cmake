# Precompiled headers: the Qt and standard headers that most files include
# cost two to four seconds of parsing per file, more than many files take to
# compile. Each layer precompiles the headers it can see once; the layers'
# helpers and the test programs reuse a layer's header (REUSE_FROM), which
# works only between targets built with the same flags (-fPIC for the
# libraries, -fPIE for programs) and the same Qt module macros.

# A header that cannot be used (other macros or flags) costs time silently:
# let the compiler say so.
if(QUILLMERE_PRECOMPILED_HEADERS)
  add_compile_options(-Winvalid-pch)
endif()

set(QUILLMERE_PCH_CORE
  <algorithm> <array> <cmath> <cstdint> <cstring> <functional> <memory> <optional>
  <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument>
  <QJsonObject> <QList> <QObject> <QPointer> <QRegularExpression> <QString> <QStringList>
  <QTimer> <QUrl>)
set(QUILLMERE_PCH_GUI <QColor> <QFont> <QImage> <QLocale> <QUuid>)
set(QUILLMERE_PCH_WIDGETS
  <QPainter> <QPainterPath> <QWidget> <QLabel> <QVBoxLayout> <QHBoxLayout> <QScrollArea>
  <QPushButton> <QLineEdit> <QMenu> <QScrollBar> <QPlainTextEdit> <QMessageBox>)
set(QUILLMERE_PCH_TEST <QtTest> <QSignalSpy> <QTemporaryDir>)

# quillmere_precompile_headers(<target> <core|gui|widgets|test|widgets-test>)
function(quillmere_precompile_headers target level)
  if(NOT QUILLMERE_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers ${QUILLMERE_PCH_CORE})
  if(level MATCHES "gui|widgets|test")
    list(APPEND headers ${QUILLMERE_PCH_GUI})
  endif()
  if(level MATCHES "widgets")
    list(APPEND headers ${QUILLMERE_PCH_WIDGETS})
  endif()
  if(level MATCHES "test")
    list(APPEND headers ${QUILLMERE_PCH_TEST})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# quillmere_reuse_precompiled_headers(<target> <from-target>)
function(quillmere_reuse_precompiled_headers target from)
  if(QUILLMERE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
