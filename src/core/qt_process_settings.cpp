#include "core/qt_process_settings.h"

#include <QByteArray>

namespace lumarest {

void apply_qt_process_settings() {
#if defined(__MINGW32__)
    // mingw-w64 emulates thread-local storage (GCC's emutls), and when a thread ends, winpthreads frees
    // that storage before the thread_local destructors of the DLLs run. Qt6Core has one thread_local
    // with a destructor that another thread can reach: QRegularExpression's PCRE2 JIT stack, made on
    // any thread that runs a JIT-compiled pattern, Qt's own included (making a QWebSocket runs one, in
    // Qt's TLS set-up). Its destructor then reads freed memory, and the thread's end crashes or corrupts
    // the heap, whatever kind of thread it is. Interpreted patterns never make that object; Qt matches
    // few patterns, none on a hot path.
    qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
#endif
}

}  // namespace lumarest
