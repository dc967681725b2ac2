// A second process on a store, for the tests.
//   store_child <store> <first index>  saves journal entries with photos in a
//     loop until it is killed (the crash consistency test kills it at random
//     moments); prints "ready" once the store is open and
//     "saved <index> <photo name>" after every save that succeeded.
//   store_child <store>  only opens the store: exit code 0, or 1 with the
//     open error on standard error.
#include <cstdio>

#include <QCoreApplication>

#include "CrashPayload.h"
#include "models/JournalEntry.h"
#include "models/PhotoStorage.h"
#include "models/QuillmereSchema.h"
#include "store/ModelContext.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    const QStringList arguments = application.arguments();
    if (arguments.size() != 2 && arguments.size() != 3)
        return 2;
    QString error;
    auto container = QuillmereSchema::openContainer(arguments[1], &error);
    if (!container) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    if (arguments.size() == 2)
        return 0;
    ModelContext* context = container->mainContext();
    PhotoStorage::setModelContext(context);
    std::puts("ready");
    std::fflush(stdout);
    for (int index = arguments[2].toInt();; ++index) {
        const std::optional<QString> name =
            PhotoStorage::savePhoto(CrashPayload::make(index), "jpg");
        if (!name)
            return 1;
        context->insert(std::make_unique<JournalEntry>(QStringLiteral("entry %1").arg(index),
                                                       QStringList{*name}, QStringList(), nullptr));
        if (context->save()) {
            std::printf("saved %d %s\n", index, name->toUtf8().constData());
            std::fflush(stdout);
        }
    }
}
