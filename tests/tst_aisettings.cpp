// The provider catalogue and the AI settings store: loading with its
// fallbacks, the key read in the background, the legacy key move, the
// delayed save and snapshots, and a keyring that never answers.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

#include "ChildTest.h"
#include "KeyringItem.h"
#include "SecretServiceStandIn.h"
#include "TestSandbox.h"
#include "ai/AIProvider.h"
#include "ai/AISettings.h"
#include "ai/DefaultSystemPrompt.h"
#include "models/KeychainHelper.h"
#include "platform/UserDefaults.h"

namespace {

// init() removes these keys before a test runs, and firstLaunchWritesNothing() checks that none of
// them has come back. "ai_apiKey" is listed because some tests plant a key from older settings in
// user defaults; the keyring item of the same name is a separate store and is cleared on its own.
const QStringList kKeys{"ai_provider", "ai_model", "ai_baseURL", "ai_systemPrompt", "ai_apiKey"};

// Hands on the optional as it is, so a key that is absent (nullopt) and a key stored with an empty
// text compare as different.
std::optional<QString> stored(const QString& key) {
    return UserDefaults::standard().string(key);
}

// The key is read, and any write it led to has ended.
bool keySettled(const AISettings& settings) {
    // Both halves are needed: a read that has ended may have started a write, as when the older
    // key is moved. Tests that go on to look into the keyring itself wait for this first.
    return !settings.isReadingKey() && !settings.isWritingKey();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data feeds
// rows to its namesake. The slots ending in Child are ordinary tests too: in the parent process
// they skip themselves, and their partner runs them by name in a second process.
class AISettingsTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls initMain() before the application object exists, so the sandbox is in place
    // before any settings are read.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void catalogue();
    void defaultPromptIsExact();
    void firstLaunchWritesNothing();
    void loading_data();
    void loading();
    void legacyKeyMovesIntoTheKeychain();
    void emptyLegacyKeyStays();
    void burstOfAssignmentsSavesOnce();
    void assigningTheSameValueStillSaves();
    void saveWritesEverythingAndEmptyKeyRemovesTheItem();
    void selectProviderResetsModelAndAddress();
    void snapshotIsACopy();
    void pendingSaveIsFlushedOnQuit();
    void keyIsWrittenOnlyWhenItChanges();
    void unreadableKeyIsKeptBySaves();
    void storedKeyArrivesAfterStart();
    void editsBeforeTheStoredKeyArrives_data();
    void editsBeforeTheStoredKeyArrives();
    void keyringThatNeverAnswers();
    void keyringThatNeverAnswersChild();
    void keyringFailuresAreToldInChinese_data();
    void keyringFailuresAreToldInChinese();
    void keyringFailuresAreToldInChineseChild();
};

// Runs before each test function and again before each data row, so no row sees what the previous
// one stored. Saving an empty key leaves no keyring item, which firstLaunchWritesNothing() relies
// on when it expects nullopt.
void AISettingsTest::init() {
    for (const QString& key : kKeys)
        UserDefaults::standard().removeObject(key);
    // A child's keyring never answers: nothing to clear there.
    if (!ChildTest::isChild())
        KeychainHelper::save("ai_apiKey", QString());
}

void AISettingsTest::catalogue() {
    QStringList names;
    for (const AIProvider& provider : AIProvider::allCases())
        names << provider.displayName();
    // Comparing whole lists checks the order as well as the names; the provider rows and cards on
    // the screens are expected in this same order.
    QCOMPARE(names, (QStringList{"本地模型", "DeepSeek", "Claude", "千问", "Kimi", "Gemini",
                                 "OpenAI / 兼容"}));
    QCOMPARE(AIProvider(AIProvider::qwen).defaultBaseURL(),
             QString("https://dashscope.aliyuncs.com/compatible-mode/v1"));
    QVERIFY(AIProvider(AIProvider::deepseek).defaultBaseURL().endsWith("/v1"));
    QVERIFY(AIProvider(AIProvider::gemini).defaultBaseURL().startsWith("https://"));
    // A null and an empty QString compare equal, so this asks for an empty address and not for a
    // null one.
    QCOMPARE(AIProvider(AIProvider::localMLX).defaultBaseURL(), QString());
    QCOMPARE(AIProvider(AIProvider::localMLX).defaultModel(),
             QString("mlx-community/gemma-2-2b-it-4bit"));
    // "Claude" is the display name; the raw value is "claude". The lookup is case sensitive and
    // gives nothing for a near match.
    QCOMPARE(AIProvider::fromRawValue("Claude"), std::nullopt);
}

void AISettingsTest::defaultPromptIsExact() {
    const QByteArray utf8 = defaultSystemPrompt().toUtf8();
    // The size is in UTF-8 bytes, where a Chinese character takes three, so replacing one such
    // character with an ASCII one would already show here as 1135.
    QCOMPARE(utf8.size(), 1137);
    const QStringList lines = defaultSystemPrompt().split('\n');
    // Ten parts mean nine line breaks. A break at the very end would add an empty eleventh part.
    QCOMPARE(lines.size(), 10);
    QVERIFY(lines[1].isEmpty() && lines[7].isEmpty());
    QVERIFY(lines[3].contains("\"任务\""));
    QVERIFY(lines[0].contains(QString::fromUtf8("（AI Reflect）")));
    QVERIFY(!utf8.endsWith('\n'));
}

// Making the settings must not count as an edit: the defaults are in place at once, yet no save is
// pending.
void AISettingsTest::firstLaunchWritesNothing() {
    AISettings settings;
    QCOMPARE(settings.provider().rawValue(), QString("deepseek"));
    QCOMPARE(settings.apiKey(), QString());
    QCOMPARE(settings.model(), QString("deepseek-chat"));
    QCOMPARE(settings.baseURL(), AIProvider(AIProvider::deepseek).defaultBaseURL());
    QCOMPARE(settings.systemPrompt(), defaultSystemPrompt());
    QVERIFY(!settings.hasPendingSave());
    // The absence checks below wait for the background read, because its end is also a moment at
    // which something could be written.
    QTRY_VERIFY(keySettled(settings));
    for (const QString& key : kKeys)
        QVERIFY2(!UserDefaults::standard().contains(key), qPrintable(key));
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::nullopt);
    // A keyring that holds no such item is the normal first launch, not a failure, so the user is
    // told nothing.
    QCOMPARE(settings.keychainMessage(), QString());
}

// Each row plants some user defaults and lists what the settings must then report. A "*" in the
// prompt column stands for the built-in prompt; an empty text could not do so, since the last row
// expects a prompt that really is empty.
void AISettingsTest::loading_data() {
    QTest::addColumn<QStringList>("keyValues"); // key, value, key, value...
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("systemPrompt");
    const QString deepseekURL = AIProvider(AIProvider::deepseek).defaultBaseURL();
    QTest::newRow("openai without a model") << QStringList{"ai_provider", "openai"} << "openai"
                                            << "gpt-4o-mini"
                                            << "https://api.openai.com/v1"
                                            << "*";
    // A retired model gives way to the default of the stored provider, here qwen-plus for qwen,
    // and not to the default of deepseek.
    QTest::newRow("retired model llama3.2")
        << QStringList{"ai_provider", "qwen", "ai_model", "llama3.2"} << "qwen"
        << "qwen-plus" << AIProvider(AIProvider::qwen).defaultBaseURL() << "*";
    QTest::newRow("retired cloud model")
        << QStringList{"ai_model", "deepseek-v3.1:671b-cloud"} << "deepseek"
        << "deepseek-chat" << deepseekURL << "*";
    QTest::newRow("empty model") << QStringList{"ai_model", ""} << "deepseek"
                                 << "deepseek-chat" << deepseekURL << "*";
    // A provider that is not recognised falls back to deepseek, and the model and address follow
    // that fallback.
    QTest::newRow("capitalised provider") << QStringList{"ai_provider", "Claude"} << "deepseek"
                                          << "deepseek-chat" << deepseekURL << "*";
    QTest::newRow("stored values taken")
        << QStringList{"ai_provider",     "kimi",       "ai_model",
                       "my-model",        "ai_baseURL", "http://127.0.0.1:9/v1",
                       "ai_systemPrompt", "你好"}
        << "kimi"
        << "my-model"
        << "http://127.0.0.1:9/v1"
        << "你好";
    // Unlike an empty model, which is replaced by the default, an empty address or prompt is a
    // choice of the user and stays empty.
    QTest::newRow("empty address and prompt kept")
        << QStringList{"ai_baseURL", "", "ai_systemPrompt", ""} << "deepseek"
        << "deepseek-chat"
        << ""
        << "";
}

void AISettingsTest::loading() {
    QFETCH(QStringList, keyValues);
    QFETCH(QString, provider);
    QFETCH(QString, model);
    QFETCH(QString, baseURL);
    QFETCH(QString, systemPrompt);
    // Walks the list in pairs. set() takes the value first and the key second, so the pair is
    // passed the other way round.
    for (int i = 0; i + 1 < keyValues.size(); i += 2)
        UserDefaults::standard().set(keyValues[i + 1], keyValues[i]);
    AISettings settings;
    QCOMPARE(settings.provider().rawValue(), provider);
    QCOMPARE(settings.model(), model);
    QCOMPARE(settings.baseURL(), baseURL);
    QCOMPARE(settings.systemPrompt(), systemPrompt == "*" ? defaultSystemPrompt() : systemPrompt);
    // A replaced model reaches user defaults only with the next save.
    const int modelIndex = keyValues.indexOf("ai_model");
    // In the llama3.2 row the settings say qwen-plus while user defaults still hold llama3.2. Rows
    // that plant no model have nothing to compare.
    if (modelIndex >= 0)
        QCOMPARE(stored("ai_model"), std::optional<QString>(keyValues[modelIndex + 1]));
}

// The inner block destroys the first settings object before the second is made, so the second can
// know the key only from what was stored.
void AISettingsTest::legacyKeyMovesIntoTheKeychain() {
    UserDefaults::standard().set("sk-legacy", "ai_apiKey");
    {
        // Known at once, moved once the Keychain has answered.
        AISettings settings;
        QCOMPARE(settings.apiKey(), QString("sk-legacy"));
        QTRY_VERIFY(keySettled(settings));
    }
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::optional<QString>("sk-legacy"));
    QVERIFY(!UserDefaults::standard().contains("ai_apiKey"));
    // The entry in user defaults is gone by now, so the key has to come from the keyring, and that
    // takes some turns of the event loop.
    AISettings nextLaunch;
    QTRY_COMPARE(nextLaunch.apiKey(), QString("sk-legacy"));
}

void AISettingsTest::emptyLegacyKeyStays() {
    // An empty older key holds nothing worth moving: no keyring item is made and the entry in user
    // defaults is left where it is.
    UserDefaults::standard().set("", "ai_apiKey");
    AISettings settings;
    QTRY_VERIFY(keySettled(settings));
    QCOMPARE(settings.apiKey(), QString());
    QVERIFY(UserDefaults::standard().contains("ai_apiKey"));
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::nullopt);
}

// Shows that each assignment starts the delay anew. The nine pauses take at least 270 ms; a delay
// of half a second counted from the first assignment would end about 230 ms after the last one,
// well short of the 480 ms asked for below.
void AISettingsTest::burstOfAssignmentsSavesOnce() {
    AISettings settings;
    QSignalSpy saved(&settings, &AISettings::saved);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i) {
        if (i > 0)
            QTest::qWait(30);
        settings.setModel(QString("model-%1").arg(i));
    }
    const qint64 lastAssignment = clock.elapsed();
    QVERIFY(saved.wait(2000));
    QVERIFY(clock.elapsed() - lastAssignment >= 480);
    // Longer than the delay itself, so a second save still under way would have happened before
    // the count is checked.
    QTest::qWait(700);
    QCOMPARE(saved.count(), 1);
    QCOMPARE(stored("ai_model"), std::optional<QString>("model-9"));
}

// Assigning an equal value emits no change signal but still schedules a save. The settings page
// leads to the same state when it writes its unchanged values back on coming on screen.
void AISettingsTest::assigningTheSameValueStillSaves() {
    AISettings settings;
    QSignalSpy modelChanged(&settings, &AISettings::modelChanged);
    QSignalSpy saved(&settings, &AISettings::saved);
    settings.setModel(settings.model());
    QCOMPARE(modelChanged.count(), 0);
    QVERIFY(settings.hasPendingSave());
    QVERIFY(saved.wait(2000));
}

void AISettingsTest::saveWritesEverythingAndEmptyKeyRemovesTheItem() {
    AISettings settings;
    // setProvider() changes the provider alone. That is why the model and address saved below are
    // still those of deepseek; selectProvider() would have replaced both.
    settings.setProvider(AIProvider::gemini);
    settings.setApiKey("sk-new");
    // save() acts at once and takes the place of the delayed save, but the key's write goes on in
    // the background and has to be waited for.
    settings.save();
    QVERIFY(!settings.hasPendingSave());
    QTRY_VERIFY(keySettled(settings));
    QCOMPARE(stored("ai_provider"), std::optional<QString>("gemini"));
    QCOMPARE(stored("ai_model"), std::optional<QString>("deepseek-chat"));
    QCOMPARE(stored("ai_baseURL"),
             std::optional<QString>(AIProvider(AIProvider::deepseek).defaultBaseURL()));
    QCOMPARE(stored("ai_systemPrompt"), std::optional<QString>(defaultSystemPrompt()));
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::optional<QString>("sk-new"));
    QVERIFY(!UserDefaults::standard().contains("ai_apiKey")); // the key never goes to user defaults

    // Clearing a key that was stored is a change like any other: the save removes the item instead
    // of storing an empty one, and success leaves no message.
    settings.setApiKey(QString());
    settings.save();
    QTRY_VERIFY(keySettled(settings));
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::nullopt);
    QCOMPARE(settings.keychainMessage(), QString());
}

void AISettingsTest::selectProviderResetsModelAndAddress() {
    AISettings settings;
    settings.setApiKey("sk-keep");
    // Choosing a provider replaces model and address with its defaults but keeps the key, even for
    // the on-device provider.
    settings.selectProvider(AIProvider::localMLX);
    QCOMPARE(settings.model(), QString("mlx-community/gemma-2-2b-it-4bit"));
    QCOMPARE(settings.baseURL(), QString());
    QCOMPARE(settings.apiKey(), QString("sk-keep"));

    settings.setModel("edited");
    // Choosing the provider that is already selected is not skipped: it brings the default model
    // back over the edited one.
    settings.selectProvider(AIProvider::localMLX);
    QCOMPARE(settings.model(), QString("mlx-community/gemma-2-2b-it-4bit"));
}

void AISettingsTest::snapshotIsACopy() {
    AISettings settings;
    settings.setApiKey("sk-1");
    // Taken between two sets of edits, the snapshot must keep the values of this moment, whatever
    // the settings become afterwards.
    const AISettingsSnapshot snapshot = settings.snapshot();
    settings.selectProvider(AIProvider::claude);
    settings.setApiKey("sk-2");
    QCOMPARE(snapshot.provider.rawValue(), QString("deepseek"));
    QCOMPARE(snapshot.apiKey, QString("sk-1"));
    QCOMPARE(snapshot.model, QString("deepseek-chat"));
    QCOMPARE(snapshot.systemPrompt, defaultSystemPrompt());
}

void AISettingsTest::pendingSaveIsFlushedOnQuit() {
    AISettings settings;
    // quit() has no effect before exec() runs, hence the zero timer. The loop ends right after the
    // edit, long before the delay is over, so the model is stored only if quitting itself triggers
    // the pending save.
    QTimer::singleShot(0, [&] {
        settings.setModel("typed-just-before-quit");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QCOMPARE(stored("ai_model"), std::optional<QString>("typed-just-before-quit"));
}

void AISettingsTest::keyIsWrittenOnlyWhenItChanges() {
    QVERIFY(KeychainHelper::save("ai_apiKey", "sk-stored"));
    AISettings settings;
    QTRY_COMPARE(settings.apiKey(), QString("sk-stored"));
    // The baseline is read after the stored key has arrived, so the write made to set up this test
    // is not counted.
    const int before = KeychainHelper::writesStarted();

    // Edits of every other setting, and the same key typed again.
    settings.setModel("m1");
    settings.save();
    settings.selectProvider(AIProvider::kimi);
    settings.setSystemPrompt("p");
    settings.setApiKey("sk-stored");
    settings.save();
    // Two saves have passed, with a new provider, model and prompt and the same key typed again,
    // and none of them started a keyring write.
    QCOMPARE(KeychainHelper::writesStarted(), before);

    // A new key is written once, whatever else changes afterwards.
    settings.setApiKey("sk-new");
    settings.save();
    settings.setBaseURL("https://example.invalid/v1");
    settings.save();
    QTRY_VERIFY(keySettled(settings));
    settings.save();
    // Three saves follow the new key but one write: the second comes while that write may still be
    // running, the third after it has ended.
    QCOMPARE(KeychainHelper::writesStarted(), before + 1);
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::optional<QString>("sk-new"));
}

void AISettingsTest::unreadableKeyIsKeptBySaves() {
    // An item this app cannot read (not UTF-8): the key loads as empty.
    const QByteArray unreadable = QByteArrayLiteral("\xff\xfe key");
    // Stores raw bytes directly, because a text API could not produce an item that is invalid as
    // UTF-8.
    QVERIFY(KeyringItem::storeBytes(KeychainHelper::serviceName(), "ai_apiKey", unreadable));

    AISettings settings;
    QTRY_VERIFY(!settings.isReadingKey());
    QCOMPARE(settings.apiKey(), QString());
    settings.setModel("edited");
    // The key already reads as empty, so assigning an empty one is no change. Taken as a request
    // to clear the key, it would remove an item the user may still need.
    settings.setApiKey(QString());
    settings.save();
    QTRY_VERIFY(!settings.isWritingKey());

    // Compares the raw bytes, since the item cannot be read back as text.
    QCOMPARE(KeyringItem::lookupBytes(KeychainHelper::serviceName(), "ai_apiKey"),
             std::optional<QByteArray>(unreadable));
}

// The first read is answered after the settings exist, never inside their
// construction; the key then arrives once.
void AISettingsTest::storedKeyArrivesAfterStart() {
    QVERIFY(KeychainHelper::save("ai_apiKey", "sk-stored"));
    AISettings settings;
    // The spy is attached after construction and still misses nothing, because the answer is
    // delivered by a later turn of the event loop.
    QSignalSpy loaded(&settings, &AISettings::apiKeyLoaded);
    QVERIFY(settings.isReadingKey());
    QCOMPARE(settings.apiKey(), QString());
    // The 20 seconds are a ceiling; wait() returns as soon as the signal comes.
    QVERIFY(loaded.wait(20000));
    QCOMPARE(settings.apiKey(), QString("sk-stored"));
    QCOMPARE(settings.snapshot().apiKey, QString("sk-stored"));
    QVERIFY(keySettled(settings));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(settings.keychainMessage(), QString());
}

// What the user does before the stored key arrives: a typed key wins and is
// written; other edits, or a key typed and erased again, leave the stored one.
void AISettingsTest::editsBeforeTheStoredKeyArrives_data() {
    // An empty legacyKey plants nothing. The typed keys are assigned and saved one after another,
    // and the last column is what both the settings and the keyring must hold in the end.
    QTest::addColumn<QString>("legacyKey");
    QTest::addColumn<QStringList>("typedKeys");
    QTest::addColumn<QString>("key");
    QTest::newRow("another setting saved") << "" << QStringList() << "sk-stored";
    QTest::newRow("key typed") << "" << QStringList{"sk-typed"} << "sk-typed";
    // Ending on an empty key before the stored one is known does not ask for its removal, so the
    // stored key is taken after all.
    QTest::newRow("key typed and erased") << "" << QStringList{"sk-typed", ""} << "sk-stored";
    QTest::newRow("older version's key known meanwhile")
        << "sk-legacy" << QStringList() << "sk-stored";
    // The last typed key equals the one known at the start, yet it was typed and so wins over the
    // stored one. Comparing the first and last values alone would miss that.
    QTest::newRow("older version's key typed again")
        << "sk-legacy" << QStringList{"sk-typed", "sk-legacy"} << "sk-legacy";
}

void AISettingsTest::editsBeforeTheStoredKeyArrives() {
    QFETCH(QString, legacyKey);
    QFETCH(QStringList, typedKeys);
    QFETCH(QString, key);
    if (!legacyKey.isEmpty())
        UserDefaults::standard().set(legacyKey, "ai_apiKey");
    QVERIFY(KeychainHelper::save("ai_apiKey", "sk-stored"));
    AISettings settings;
    QVERIFY(settings.isReadingKey());
    // Every row edits another setting, so each has a reason to save while the key is still
    // unknown.
    settings.setModel("edited");
    for (const QString& typed : typedKeys) {
        settings.setApiKey(typed);
        settings.save();
    }
    // This save must not put the empty or older key known so far over the stored one.
    settings.save();
    QTRY_VERIFY(keySettled(settings));
    QCOMPARE(settings.apiKey(), key);
    QCOMPARE(KeychainHelper::load("ai_apiKey"), std::optional<QString>(key));
}

// A Secret Service that holds every call: the settings are made at once with
// what is known, say within a few seconds that the keyring cannot be
// reached, and quitting does not wait for it.
void AISettingsTest::keyringThatNeverAnswers() {
    if (ChildTest::isChild())
        QSKIP("the parent's part");
    SecretServiceStandIn standIn(QStringLiteral(SECRET_SERVICE_STANDIN));
    QVERIFY(standIn.start());
    // A process takes its session bus address from its environment, so a test on another bus runs
    // in a process of its own.
    const ChildTest::Result child =
        ChildTest::runOnBus(QStringLiteral("keyringThatNeverAnswersChild"), standIn.address());
    QVERIFY2(child.passed, child.output.constData());
    QVERIFY(!standIn.calls().isEmpty()); // the read did reach the keyring
    // The reason stays on standard error, beside what the user is told.
    QVERIFY2(child.output.contains("钥匙串读取失败："), child.output.constData());
}

void AISettingsTest::keyringThatNeverAnswersChild() {
    if (!ChildTest::isChild())
        QSKIP("run by keyringThatNeverAnswers in a process of its own");
    // Gives the settings a key to work with while the keyring is silent.
    UserDefaults::standard().set("sk-legacy", "ai_apiKey");
    AISettings settings;
    QSignalSpy message(&settings, &AISettings::keychainMessageChanged);
    QVERIFY(settings.isReadingKey());
    QCOMPARE(settings.snapshot().apiKey, QString("sk-legacy")); // what is known meanwhile

    QVERIFY(message.wait(20000));
    QCOMPARE(settings.keychainMessage(),
             QString("无法连接系统钥匙串：系统钥匙串没有回应。API Key 只在本次运行中保留。"));
    QVERIFY(!settings.isReadingKey());
    QCOMPARE(settings.apiKey(), QString("sk-legacy"));
    // The older key leaves user defaults only once it is in the keyring, so the next run can still
    // find it.
    QCOMPARE(stored("ai_apiKey"), std::optional<QString>("sk-legacy")); // not moved

    // A key typed now serves this run; quitting leaves its write behind.
    QTimer::singleShot(0, [&] {
        settings.setApiKey("sk-typed");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // Still writing after exec() has returned: quitting started the write but did not wait for an
    // answer that will not come.
    QVERIFY(settings.isWritingKey());
    QCOMPARE(settings.snapshot().apiKey, QString("sk-typed"));
}

// A keyring that answers with an error: the settings tell what happened in
// the user's words; the raw reason goes to standard error only.
void AISettingsTest::keyringFailuresAreToldInChinese_data() {
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("errorMessage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no default collection")
        << "org.freedesktop.DBus.Error.UnknownObject"
        << "Object does not exist at path “/org/freedesktop/secrets/collection/login”"
        << "系统钥匙串里没有默认的密钥环";
    QTest::newRow("locked") << "org.freedesktop.Secret.Error.IsLocked"
                            << "Cannot unlock the collection"
                            << "系统钥匙串已锁定，或拒绝了访问";
    QTest::newRow("no reply") << "org.freedesktop.DBus.Error.NoReply"
                              << "Did not receive a reply"
                              << "系统钥匙串没有回应";
    // Covers errors with no wording of their own: the user gets a general sentence and not the raw
    // text.
    QTest::newRow("anything else") << "org.freedesktop.DBus.Error.Failed"
                                   << "Something went wrong"
                                   << "系统钥匙串出错";
}

void AISettingsTest::keyringFailuresAreToldInChinese() {
    if (ChildTest::isChild())
        QSKIP("the parent's part");
    QFETCH(QString, errorName);
    QFETCH(QString, errorMessage);
    QFETCH(QString, reason);
    SecretServiceStandIn standIn(QStringLiteral(SECRET_SERVICE_STANDIN));
    QVERIFY(standIn.start());
    standIn.answerWithError(errorName, errorMessage);
    QProcessEnvironment environment;
    environment.insert("DBUS_SESSION_BUS_ADDRESS", standIn.address());
    // The child runs without the parent's data row, so the complete expected sentence travels in
    // the environment.
    environment.insert("QUILLMERE_EXPECTED_MESSAGE",
                       "无法连接系统钥匙串：" + reason + "。API Key 只在本次运行中保留。");
    const ChildTest::Result child =
        ChildTest::run(QStringLiteral("keyringFailuresAreToldInChineseChild"), environment);
    QVERIFY2(child.passed, child.output.constData());
    // The raw message must appear on standard error, converted to UTF-8 bytes because the captured
    // output is a byte array.
    QVERIFY2(child.output.contains("钥匙串读取失败：" + errorMessage.toUtf8()),
             child.output.constData());
}

void AISettingsTest::keyringFailuresAreToldInChineseChild() {
    if (!ChildTest::isChild())
        QSKIP("run by keyringFailuresAreToldInChinese in a process of its own");
    AISettings settings;
    // The failed read ends the reading state, and the message is compared after that.
    QTRY_VERIFY(!settings.isReadingKey());
    QCOMPARE(settings.keychainMessage(), qEnvironmentVariable("QUILLMERE_EXPECTED_MESSAGE"));
}

// Settings, timers and signals need an event loop but no window, so a core application is enough
// here.
QTEST_GUILESS_MAIN(AISettingsTest)
#include "tst_aisettings.moc"
