// Themes, text sizes, the hex colour reader and the persisted choice.
#include <QSignalSpy>
#include <QtTest>

#include "TestSandbox.h"
#include "platform/UserDefaults.h"
#include "theme/AppTheme.h"
#include "theme/FontSizeLevel.h"
#include "theme/HexColor.h"
#include "theme/ThemeManager.h"

// Pins down the values that theme code shows and stores: parsed colours, scaled sizes, raw names,
// and what ThemeManager reads and writes. A function ending in _data fills a table, and the
// function with the same stem runs once per row and fetches the columns by name. The state shared
// between tests is UserDefaults::standard(), under the keys "appTheme" and "fontSize". A
// ThemeManager reads both keys when it is constructed, so a test must store its values before
// creating one.
class ThemeTest : public QObject {
    Q_OBJECT
public:
    // Qt Test calls this before it creates the application object, so the sandbox is in place
    // before any test code touches the defaults.
    static void initMain() { TestSandbox::install(); }

private slots:
    void init();
    void hexColor_data();
    void hexColor();
    void scaled_data();
    void scaled();
    void casesInDeclarationOrder();
    void themeTable();
    void startupReadsTheStoredChoice_data();
    void startupReadsTheStoredChoice();
    void settingSavesAtOnceAndNotifiesOnChange();
};

// Qt Test runs this before each test function and again before each data row. Without it, "ocean"
// stored by one row would still be there for the "nothing stored" row.
void ThemeTest::init() {
    UserDefaults::standard().removeObject("appTheme");
    UserDefaults::standard().removeObject("fontSize");
}

void ThemeTest::hexColor_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QColor>("expected");
    const QColor orange(255, 140, 0);
    QTest::newRow("bare") << "FF8C00" << orange;
    QTest::newRow("number sign") << "#FF8C00" << orange;
    QTest::newRow("white space and line break") << "  FF8C00 \n" << orange;
    QTest::newRow("lower case") << "ff8c00" << orange;
    QTest::newRow("empty") << "" << QColor(0, 0, 0);
    QTest::newRow("letter beyond F") << "GG8C00" << QColor(0, 0, 0);
    // Read as the number 0x000FFF: red 0x00, green 0x0F = 15, blue 0xFF = 255. CSS shorthand would
    // give white instead.
    QTest::newRow("three digits are not expanded") << "FFF" << QColor(0, 15, 255);
    QTest::newRow("eight digits, lowest 24 bits") << "80FF8C00" << orange;
    // The lowest 24 bits of 0xFF8C0080 are 8C 00 80, so the colour is 140, 0, 128. Colours written
    // as RRGGBBAA therefore come out shifted by one byte.
    QTest::newRow("eight digits, alpha not read") << "FF8C0080" << QColor(140, 0, 128);
    QTest::newRow("digits then other characters") << "FF8C00zz" << orange;
    // Reading ends at the hyphen with 0xFF, which fills just the blue byte.
    QTest::newRow("inner character stops the number") << "FF-8C00" << QColor(0, 0, 255);
    QTest::newRow("0x prefix") << "0xFF8C00" << orange;
    // Eighteen digits need 72 bits. The expected colour still has its low 24 bits set, which is
    // white.
    QTest::newRow("too large for 64 bits") << "FFFFFFFFFFFFFFFFFF" << QColor(255, 255, 255);
    QTest::newRow("only symbols") << "#-*" << QColor(0, 0, 0);
}

void ThemeTest::hexColor() {
    QFETCH(QString, hex);
    QFETCH(QColor, expected);
    const QColor color = colorFromHex(hex);
    QCOMPARE(color.red(), expected.red());
    QCOMPARE(color.green(), expected.green());
    QCOMPARE(color.blue(), expected.blue());
    QCOMPARE(color.alphaF(), 1.0);
    // A default-constructed QColor also reports 0, 0, 0 with full alpha, so on the black rows this
    // check alone tells a real black from an invalid colour.
    QCOMPARE(color.spec(), QColor::Rgb);
}

void ThemeTest::scaled_data() {
    QTest::addColumn<double>("base");
    QTest::addColumn<QList<int>>("sizes"); // small, medium, large, extraLarge, huge
    QTest::newRow("10") << 10.0 << QList<int>{10, 11, 12, 13, 15};
    QTest::newRow("11") << 11.0 << QList<int>{11, 12, 13, 15, 16};
    QTest::newRow("12") << 12.0 << QList<int>{12, 13, 14, 16, 18};
    QTest::newRow("13") << 13.0 << QList<int>{13, 14, 16, 17, 19};
    QTest::newRow("14") << 14.0 << QList<int>{14, 15, 17, 19, 21};
    // The half decides here: medium gives 16.5 and must become 17. Rounding halves to the even
    // number would give 16.
    QTest::newRow("15 (16.5 rounds up)") << 15.0 << QList<int>{15, 17, 18, 20, 22};
    QTest::newRow("16") << 16.0 << QList<int>{16, 18, 19, 21, 24};
    QTest::newRow("24") << 24.0 << QList<int>{24, 26, 29, 32, 35};
}

void ThemeTest::scaled() {
    QFETCH(double, base);
    QFETCH(QList<int>, sizes);
    const QList<FontSizeLevel> levels = FontSizeLevel::allCases();
    // Columns are matched to levels by index, so the counts must agree before sizes[i] is read,
    // and allCases() must keep the order small to huge.
    QCOMPARE(levels.size(), sizes.size());
    for (int i = 0; i < levels.size(); ++i)
        QCOMPARE(levels[i].scaled(base), sizes[i]);
}

void ThemeTest::casesInDeclarationOrder() {
    QStringList themes;
    for (const AppTheme& theme : AppTheme::allCases())
        themes << theme.rawValue();
    QCOMPARE(themes,
             QString("claude midnight lavender forest rose ocean mocha graphite").split(' '));
    QStringList levels;
    for (const FontSizeLevel& level : FontSizeLevel::allCases())
        levels << level.rawValue();
    QCOMPARE(levels, QString("small medium large extraLarge huge").split(' '));
    // Raw names match exactly, capitals included. A near miss gives an empty optional, and the
    // caller has to supply the default.
    QCOMPARE(AppTheme::fromRawValue("Claude"), std::nullopt);
    QCOMPARE(FontSizeLevel::fromRawValue("ExtraLarge"), std::nullopt);
    QVERIFY(FontSizeLevel::fromRawValue("extraLarge") == FontSizeLevel(FontSizeLevel::extraLarge));
}

void ThemeTest::themeTable() {
    const AppTheme midnight = AppTheme::midnight;
    QCOMPARE(midnight.displayName(), QString("深邃夜空"));
    QCOMPARE(midnight.background(), QColor(0x1A, 0x1A, 0x2E));
    QCOMPARE(midnight.accent(), QColor(0x7C, 0x83, 0xFF));
    QCOMPARE(AppTheme(AppTheme::claude).displayName(), QString("Claude"));
    QCOMPARE(AppTheme(AppTheme::graphite).primaryText(), QColor(0xD8, 0xDE, 0xE4));
    QStringList dark;
    for (const AppTheme& theme : AppTheme::allCases()) {
        if (theme.isDark())
            dark << theme.rawValue();
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(dark, (QStringList{"midnight", "graphite"}));
}

void ThemeTest::startupReadsTheStoredChoice_data() {
    QTest::addColumn<QString>("storedTheme");
    QTest::addColumn<QString>("storedSize");
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("size");
    // A null QString means "store nothing under this key", which differs from storing an empty
    // string.
    QTest::newRow("nothing stored") << QString() << QString() << "claude"
                                    << "medium";
    QTest::newRow("stored values") << "ocean"
                                   << "extraLarge"
                                   << "ocean"
                                   << "extraLarge";
    // Theme and size fall back separately: "Ocean" is unknown and becomes claude, while the valid
    // "huge" is kept.
    QTest::newRow("capitalised theme") << "Ocean"
                                       << "huge"
                                       << "claude"
                                       << "huge";
    QTest::newRow("unknown values") << "sunset"
                                    << "tiny"
                                    << "claude"
                                    << "medium";
}

// Stores the row's values first, then constructs the manager. The last check also covers the
// fallback rows: after "sunset" is read as claude, the key must still hold "sunset".
void ThemeTest::startupReadsTheStoredChoice() {
    QFETCH(QString, storedTheme);
    QFETCH(QString, storedSize);
    QFETCH(QString, theme);
    QFETCH(QString, size);
    if (!storedTheme.isNull())
        UserDefaults::standard().set(storedTheme, "appTheme");
    if (!storedSize.isNull())
        UserDefaults::standard().set(storedSize, "fontSize");
    ThemeManager manager;
    QCOMPARE(manager.current().rawValue(), theme);
    QCOMPARE(manager.fontSize().rawValue(), size);
    // Nothing is written at start-up.
    QCOMPARE(UserDefaults::standard().string("appTheme"),
             storedTheme.isNull() ? std::nullopt : std::optional<QString>(storedTheme));
}

// init() has cleared both keys, so the manager starts at claude and medium, and ocean and
// extraLarge are real changes. The spies are attached before the setters because they count only
// later signals.
void ThemeTest::settingSavesAtOnceAndNotifiesOnChange() {
    ThemeManager manager;
    QSignalSpy themeChanged(&manager, &ThemeManager::currentChanged);
    QSignalSpy sizeChanged(&manager, &ThemeManager::fontSizeChanged);
    manager.setCurrent(AppTheme::ocean);
    QCOMPARE(UserDefaults::standard().string("appTheme"), std::optional<QString>("ocean"));
    manager.setFontSize(FontSizeLevel::extraLarge);
    QCOMPARE(UserDefaults::standard().string("fontSize"), std::optional<QString>("extraLarge"));
    QCOMPARE(themeChanged.count(), 1);
    QCOMPARE(sizeChanged.count(), 1);

    // The same theme again writes again and tells nobody.
    UserDefaults::standard().removeObject("appTheme");
    // The key was just removed, so finding "ocean" again proves that this call wrote it, although
    // the manager's value did not change.
    manager.setCurrent(AppTheme::ocean);
    QCOMPARE(UserDefaults::standard().string("appTheme"), std::optional<QString>("ocean"));
    QCOMPARE(themeChanged.count(), 1);

    // A second manager stands in for the next launch. It shares nothing with the first but the
    // stored defaults.
    ThemeManager nextStart;
    QCOMPARE(nextStart.current().rawValue(), QString("ocean"));
    QCOMPARE(nextStart.fontSize().rawValue(), QString("extraLarge"));
}

// Creates a QCoreApplication, so the tests need no window system. The moc include below is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(ThemeTest)
#include "tst_theme.moc"
