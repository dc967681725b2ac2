#include "entries/ui/EntryCardView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ai/AIService.h"
#include "ai/AISettings.h"
#include "entries/EntryCardContent.h"
#include "entries/EntryCardStyle.h"
#include "entries/EntryDateText.h"
#include "entries/EntryReflection.h"
#include "entries/ui/CapsuleButton.h"
#include "entries/ui/EntryCardCommentInput.h"
#include "entries/ui/EntryCardComments.h"
#include "entries/ui/EntryCardReflectPanel.h"
#include "entries/ui/EntryCardSavedReflect.h"
#include "entries/ui/EntryDetailView.h"
#include "export/EntryExport.h"
#include "export/PDFExporter.h"
#include "export/ui/ShareSheetView.h"
#include "markdown/ui/MarkdownBlockText.h"
#include "models/JournalEntry.h"
#include "models/UserSave.h"
#include "photos/ui/PhotoThumbnail.h"
#include "platform/Haptics.h"
#include "platform/Log.h"
#include "platform/Pasteboard.h"
#include "platform/URLOpener.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ExportDirectory.h"
#include "platform/style/Spring.h"
#include "platform/style/StyleSheetColor.h"
#include "platform/style/SystemColors.h"
#include "platform/style/TextStyle.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Layouts.h"
#include "platform/ui/NavigationStack.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/StripScroller.h"
#include "platform/ui/painted/Painting.h"
#include "platform/ui/painted/SystemSymbols.h"
#include "store/ModelContext.h"
#include "theme/ThemeManager.h"

namespace {

// The shadow falls outside the card's surface: room above and below it.
constexpr int kShadowTop = 2;
constexpr int kShadowBottom = 4;
constexpr int kPaddingH = 18;
constexpr int kPaddingV = 16;
constexpr int kLongPressMs = 500;
constexpr int kPressSlop = 10;
const Spring kPressSpring{0.25, 0.7};
const Spring kSectionSpring{0.3, 0.825};

QLabel* plainLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Presses that a control inside the card handles itself do not press the card.
bool isControl(QObject* object) {
    if (qobject_cast<QAbstractButton*>(object) || qobject_cast<QScrollBar*>(object) ||
        qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QMenu*>(object))
        return true;
    return object->parent() && qobject_cast<QPlainTextEdit*>(object->parent());
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Symbols drawn once per name and colour for all cards.
QIcon cachedIcon(const QString& name, const QColor& color) {
    static QHash<QString, QIcon> icons;
    const QString key = name + QLatin1Char('@') + QString::number(color.rgba(), 16);
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, SystemSymbols::icon(name, color));
    return *it;
}

bool contains(const QWidget* area, const QWidget* widget) {
    return area && widget && (area == widget || area->isAncestorOf(widget));
}

} // namespace

// Draws the card faded, lowered and scaled about its centre: the entrance and
// the press feedback. Present only while one of them is under way.
class EntryCardView::MotionEffect : public QGraphicsEffect {
public:
    using QGraphicsEffect::QGraphicsEffect;

    void setMotion(double opacity, double offsetY, double scale) {
        const bool boundsChange = offsetY != m_offsetY;
        m_opacity = opacity;
        m_offsetY = offsetY;
        m_scale = scale;
        if (boundsChange)
            updateBoundingRect();
        update();
    }

    QRectF boundingRectFor(const QRectF& rect) const override {
        return rect.adjusted(0, 0, 0, std::max(0.0, m_offsetY));
    }

protected:
    void draw(QPainter* painter) override {
        if (m_opacity <= 0)
            return;
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
        if (pixmap.isNull())
            return;
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->save();
        painter->setOpacity(painter->opacity() * m_opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(0, m_offsetY);
        painter->translate(centre);
        painter->scale(m_scale, m_scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    double m_opacity = 1;
    double m_offsetY = 0;
    double m_scale = 1;
};

EntryCardView::EntryCardView(JournalEntry* entry, const QColor& accentColor,
                             std::function<void()> onEdit, std::function<void()> onDelete,
                             int entryIndex, const Environment& environment, QWidget* parent)
    : QWidget(parent), m_entry(entry), m_accentColor(accentColor), m_onEdit(std::move(onEdit)),
      m_onDelete(std::move(onDelete)), m_entryIndex(entryIndex), m_environment(environment),
      m_reflection(std::make_shared<EntryReflection>()) {
    setObjectName(QStringLiteral("entryCard"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPaddingH, kPaddingV + kShadowTop, kPaddingH,
                               kPaddingV + kShadowBottom);
    column->setSpacing(10);

    buildHeader();
    buildContent();
    buildActionBar();

    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setSingleShot(true);
    m_longPressTimer->setInterval(kLongPressMs);
    // A completed long press does nothing but end the press.
    connect(m_longPressTimer, &QTimer::timeout, this, [this] { setPressed(false); });
    m_pressAnimation = new SpringAnimation(kPressSpring, this);
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_pressScale = v.toDouble();
        updateMotion();
    });

    if (m_entry) {
        connect(m_entry, &JournalEntry::createdAtChanged, this, [this] { refreshHeaderTimes(); });
        connect(m_entry, &JournalEntry::textChanged, this, [this] {
            refreshPreview();
            refreshContentVisibility();
        });
        connect(m_entry, &JournalEntry::photoFileNamesChanged, this, [this] {
            refreshPhotos();
            refreshContentVisibility();
            watchPresses();
        });
        connect(m_entry, &JournalEntry::aiReflectTextChanged, this, [this] {
            refreshSavedReflect();
            refreshContentVisibility();
        });
        connect(m_entry, &JournalEntry::commentsChanged, this, [this] {
            refreshComments();
            refreshActionBar();
            refreshContentVisibility();
            watchPresses();
        });
        connect(m_entry, &JournalEntry::tagsChanged, this, [this] {
            refreshTags();
            refreshContentVisibility();
            watchPresses();
        });
    }
    if (ThemeManager* themes = m_environment.themeManager) {
        connect(themes, &ThemeManager::currentChanged, this, &EntryCardView::applyStyle);
        connect(themes, &ThemeManager::fontSizeChanged, this, &EntryCardView::applyStyle);
    }

    refreshPhotos();
    applyStyle();
    updateMotion(); // not yet appeared: transparent and lowered
}

EntryCardView::~EntryCardView() {
    // Leaving the screen for good: the request of this card ends here too.
    disappear();
}

JournalEntry* EntryCardView::entry() const {
    return m_entry;
}

AppTheme EntryCardView::theme() const {
    return m_environment.themeManager ? m_environment.themeManager->current() : AppTheme();
}

FontSizeLevel EntryCardView::fontSize() const {
    return m_environment.themeManager ? m_environment.themeManager->fontSize() : FontSizeLevel();
}

// ---- Frame and header --------------------------------------------------------------------

void EntryCardView::buildHeader() {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_timeLabel = plainLabel(QStringLiteral("timeLabel"), this);
    m_relativeLabel = plainLabel(QStringLiteral("relativeTimeLabel"), this);
    header->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
    header->addWidget(m_relativeLabel, 0, Qt::AlignVCenter);
    header->addStretch(1);

    m_menuButton = new CapsuleButton(this);
    m_menuButton->setObjectName(QStringLiteral("actionsMenuButton"));
    m_menuButton->setToolTip(QStringLiteral("更多"));
    m_menuButton->setPadding(4, 4);
    m_menu = new QMenu(m_menuButton);
    m_menu->setObjectName(QStringLiteral("actionsMenu"));
    const auto add = [this](const char* name, const QString& title, auto slot) {
        QAction* action = m_menu->addAction(title, this, slot);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    add("editAction", QStringLiteral("编辑"), [this] {
        // The caller's action may replace this card; it runs from a copy.
        if (const std::function<void()> onEdit = m_onEdit)
            onEdit();
    });
    add("detailAction", QStringLiteral("详情"), [this] { showDetail(); });
    add("reflectAction", QStringLiteral("AI 分析"), [this] { toggleReflect(); });
    m_menu->addSeparator();
    add("exportMarkdownAction", QStringLiteral("导出 MD"),
        [this] { exportEntry(QStringLiteral("markdown")); });
    add("exportPDFAction", QStringLiteral("导出 PDF"),
        [this] { exportEntry(QStringLiteral("pdf")); });
    add("sendToClaudeAction", QStringLiteral("发送到 Claude"), [this] { sendToExternalChat(); });
    m_menu->addSeparator();
    add("deleteAction", QStringLiteral("删除"), [this] { requestDelete(); });
    connect(m_menuButton, &QAbstractButton::clicked, this, [this] {
        m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
    });
    header->addWidget(m_menuButton, 0, Qt::AlignVCenter);
    static_cast<QVBoxLayout*>(layout())->addLayout(header);

    // The elapsed time keeps itself current while the card is shown.
    m_relativeTimer = new QTimer(this);
    connect(m_relativeTimer, &QTimer::timeout, this, &EntryCardView::refreshHeaderTimes);
}

void EntryCardView::refreshHeaderTimes() {
    if (!m_entry)
        return;
    const QDateTime created = m_entry->createdAt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_timeLabel->setText(EntryDateText::timeLine(created));
    m_relativeLabel->setText(EntryDateText::elapsed(created, now));
    // Seconds count while the entry is under an hour old; later, minutes.
    const int interval = created.secsTo(now) < 3600 ? 1000 : 30000;
    if (m_relativeTimer->interval() != interval)
        m_relativeTimer->setInterval(interval);
    if (isVisible() && !m_relativeTimer->isActive())
        m_relativeTimer->start();
}

int EntryCardView::entranceDelayMs() const {
    return EntryCardStyle::entranceDelayMs(m_entryIndex);
}

void EntryCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppTheme current = theme();
    // The 1-point border is centred on the surface's edge.
    const QRectF surface =
        QRectF(rect()).adjusted(0.5, kShadowTop + 0.5, -0.5, -kShadowBottom - 0.5);
    QPainterPath shape;
    shape.addRoundedRect(surface, EntryCardStyle::kCornerRadius, EntryCardStyle::kCornerRadius);
    Painting::drawShadow(painter, shape, EntryCardStyle::shadow(current), 3, QPointF(0, 1));
    painter.fillPath(shape, EntryCardStyle::surface(current));
    painter.setPen(QPen(EntryCardStyle::border(current), 1));
    painter.drawPath(shape);
}

void EntryCardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshHeaderTimes();
    if (!m_appeared) {
        m_appeared = true;
        QTimer::singleShot(entranceDelayMs(), this, &EntryCardView::startEntrance);
    }
}

void EntryCardView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_relativeTimer->stop();
    if (!event->spontaneous())
        disappear();
}

void EntryCardView::startEntrance() {
    m_entranceAnimation = new QVariantAnimation(this);
    m_entranceAnimation->setStartValue(0.0);
    m_entranceAnimation->setEndValue(1.0);
    m_entranceAnimation->setDuration(EntryCardStyle::kEntranceMs);
    m_entranceAnimation->setEasingCurve(easeOutCurve());
    connect(m_entranceAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) {
                m_entrance = value.toDouble();
                updateMotion();
            });
    connect(m_entranceAnimation, &QVariantAnimation::finished, this, [this] {
        m_entrance = 1;
        updateMotion();
    });
    m_entranceAnimation->start(QAbstractAnimation::DeleteWhenStopped);
}

void EntryCardView::updateMotion() {
    const bool still = m_entrance >= 1 && std::abs(m_pressScale - 1) < 1e-4;
    if (still) {
        if (graphicsEffect())
            setGraphicsEffect(nullptr); // drawn directly again
        return;
    }
    auto* effect = dynamic_cast<MotionEffect*>(graphicsEffect());
    if (!effect) {
        effect = new MotionEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setMotion(m_entrance, EntryCardStyle::kEntranceRise * (1 - m_entrance), m_pressScale);
}

void EntryCardView::setPressed(bool pressed) {
    if (!pressed)
        m_longPressTimer->stop();
    if (m_isPressed == pressed)
        return;
    m_isPressed = pressed;
    m_pressAnimation->animateTo(m_pressScale, pressed ? EntryCardStyle::kPressedScale : 1.0);
}

void EntryCardView::watchPresses() {
    installEventFilter(this);
    const QList<QWidget*> descendants = findChildren<QWidget*>();
    for (QWidget* widget : descendants)
        widget->installEventFilter(this);
}

bool EntryCardView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !isControl(watched) && !m_isPressed) {
            m_pressOrigin = mouse->globalPosition().toPoint();
            setPressed(true);
            m_longPressTimer->start();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_isPressed &&
            QLineF(mouse->globalPosition(), QPointF(m_pressOrigin)).length() > kPressSlop)
            setPressed(false);
        break;
    }
    case QEvent::MouseButtonRelease:
        setPressed(false);
        break;
    case QEvent::Resize:
        if (watched == m_tags)
            layoutTags();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void EntryCardView::mousePressEvent(QMouseEvent* event) {
    // Presses nobody inside took: a tap on the photos or the tags opens the detail.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_tapOrigin = event->position().toPoint();
    m_tapTarget = childAt(m_tapOrigin);
    event->accept();
}

void EntryCardView::mouseReleaseEvent(QMouseEvent* event) {
    QWidget* target = m_tapTarget;
    m_tapTarget = nullptr;
    if (event->button() != Qt::LeftButton || !target)
        return;
    const QPoint at = event->position().toPoint();
    if (QLineF(at, m_tapOrigin).length() > kPressSlop)
        return;
    QWidget* releasedOn = childAt(at);
    for (QWidget* area : {m_photos, m_tags}) {
        if (contains(area, target) && contains(area, releasedOn)) {
            showDetail();
            return;
        }
    }
}

void EntryCardView::showDetail() {
    if (!m_entry || m_showDetail)
        return;
    m_showDetail = true;
    auto* detail =
        new EntryDetailView(m_entry, m_environment.themeManager, m_environment.modelContext);
    Sheet* sheet = Sheet::present(this, new NavigationStack(detail));
    connect(sheet, &Sheet::dismissed, this, [this] { m_showDetail = false; });
}

void EntryCardView::requestDelete() {
    m_showDeleteAlert = true;
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
    // The caller's delete may take this card away: it runs from a copy.
    const std::function<void()> onDelete = m_onDelete;
    QMessageBox* alert =
        Alert::present(this, QStringLiteral("确认删除"), QStringLiteral("这条日志将被永久删除"),
                       {{QStringLiteral("删除"), Alert::Action::Role::destructive,
                         [onDelete] {
                             if (onDelete)
                                 onDelete();
                         }},
                        {QStringLiteral("取消"), Alert::Action::Role::cancel, {}}});
    connect(alert, &QDialog::finished, this, [this] { m_showDeleteAlert = false; });
}

// ---- Content -----------------------------------------------------------------------------

void EntryCardView::buildContent() {
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("contentView"));
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_preview = new MarkdownBlockText(QString(), QColor(), QColor(), m_content);
    m_preview->setObjectName(QStringLiteral("textPreview"));
    column->addWidget(m_preview);

    m_photos = new QWidget(m_content);
    m_photos->setObjectName(QStringLiteral("photosView"));
    auto* photosLayout = new QHBoxLayout(m_photos);
    photosLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_photos);

    // The saved reflection is made when there first is one, between the photos and the comments.

    m_comments = new EntryCardComments(m_content);
    connect(m_comments, &EntryCardComments::deleteRequested, this, &EntryCardView::deleteComment);
    column->addWidget(m_comments);

    // Chips in one row, neither wrapped nor scrolled: the row cuts off what does not fit.
    m_tags = new QWidget(m_content);
    m_tags->setObjectName(QStringLiteral("tagsRow"));
    m_tags->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_tags->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_tags);

    static_cast<QVBoxLayout*>(layout())->addWidget(m_content);
}

void EntryCardView::refreshPreview() {
    const QString text = m_entry ? m_entry->text() : QString();
    m_preview->setVisible(EntryCardContent::hasPreview(text));
    m_preview->setText(EntryCardContent::previewText(text));
}

void EntryCardView::refreshPhotos() {
    QLayout* row = m_photos->layout();
    Layouts::clear(row);
    const QStringList names = m_entry ? m_entry->photoFileNames() : QStringList();
    m_photos->setVisible(!names.isEmpty());
    if (names.isEmpty())
        return;
    m_photos->setCursor(Qt::PointingHandCursor);
    if (names.size() == 1) {
        auto* photo = new PhotoThumbnail(names.first(), 160, m_photos);
        photo->setObjectName(QStringLiteral("cardPhoto"));
        row->addWidget(photo);
        static_cast<QHBoxLayout*>(row)->addStretch(1);
        return;
    }
    // Two or more: a strip that scrolls sideways, without indicators.
    auto* strip = new QScrollArea(m_photos);
    strip->setObjectName(QStringLiteral("photoStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setWidgetResizable(false);
    strip->setFixedHeight(64);
    // Dragged sideways; the wheel stays the timeline's.
    StripScroller::install(strip, false);
    strip->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    strip->viewport()->setAutoFillBackground(false);
    auto* thumbnails = new QWidget;
    thumbnails->setObjectName(QStringLiteral("photoStripContent"));
    auto* line = new QHBoxLayout(thumbnails);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    for (const QString& name : names) {
        auto* photo = new PhotoThumbnail(name, 64, thumbnails);
        photo->setObjectName(QStringLiteral("cardPhoto"));
        line->addWidget(photo, 0, Qt::AlignVCenter);
    }
    thumbnails->adjustSize();
    strip->setWidget(thumbnails);
    thumbnails->setAutoFillBackground(false); // setWidget turns filling on
    row->addWidget(strip);
}

void EntryCardView::refreshSavedReflect() {
    const QString reflection = m_entry ? m_entry->aiReflectText() : QString();
    if (reflection.isEmpty() && !m_savedReflect)
        return;
    EntryCardSavedReflect* block = savedReflect();
    block->setVisible(!reflection.isEmpty());
    if (reflection.isEmpty() && block->isEditing())
        block->endEditing();
    block->setReflection(reflection);
}

void EntryCardView::refreshComments() {
    const QStringList comments = m_entry ? m_entry->comments() : QStringList();
    m_comments->setVisible(!comments.isEmpty());
    m_comments->setComments(comments, theme(), fontSize(), m_accentColor);
}

void EntryCardView::refreshTags() {
    const QList<CapsuleButton*> old =
        m_tags->findChildren<CapsuleButton*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(old);
    const QStringList tags = m_entry ? m_entry->tags() : QStringList();
    m_tags->setVisible(!tags.isEmpty());
    const QFont font = Fonts::system(fontSize().scaled(10));
    int height = 0;
    for (const QString& tag : tags) {
        // The tag exactly as stored, with no prefix; a tap goes to the row.
        auto* chip = new CapsuleButton(m_tags);
        chip->setObjectName(QStringLiteral("tagChip"));
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        chip->setParts({{{}, 0, tag, font}});
        chip->setPadding(7, 3);
        chip->setColor(m_accentColor);
        chip->setFill(theme().accentLight());
        chip->show();
        height = std::max(height, chip->sizeHint().height());
    }
    m_tags->setFixedHeight(height);
    layoutTags();
}

void EntryCardView::layoutTags() {
    int x = 0;
    const QList<CapsuleButton*> chips =
        m_tags->findChildren<CapsuleButton*>(Qt::FindDirectChildrenOnly);
    for (CapsuleButton* chip : chips) {
        const QSize size = chip->sizeHint();
        chip->setGeometry(x, (m_tags->height() - size.height()) / 2, size.width(), size.height());
        x += size.width() + 4;
    }
}

void EntryCardView::refreshContentVisibility() {
    const bool any = !m_preview->isHidden() || !m_photos->isHidden() ||
                     (m_savedReflect && !m_savedReflect->isHidden()) || !m_comments->isHidden() ||
                     !m_tags->isHidden();
    m_content->setVisible(any);
}

// ---- Action bar and comments -------------------------------------------------------------

void EntryCardView::buildActionBar() {
    m_actionBar = new QWidget(this);
    m_actionBar->setObjectName(QStringLiteral("actionBar"));
    auto* row = new QHBoxLayout(m_actionBar);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(14);
    m_aiButton = new CapsuleButton(m_actionBar);
    m_aiButton->setObjectName(QStringLiteral("aiButton"));
    m_aiButton->setPadding(8, 4);
    m_commentButton = new CapsuleButton(m_actionBar);
    m_commentButton->setObjectName(QStringLiteral("commentButton"));
    m_commentButton->setPadding(8, 4);
    row->addWidget(m_aiButton);
    row->addWidget(m_commentButton);
    row->addStretch(1);
    connect(m_aiButton, &QAbstractButton::clicked, this, &EntryCardView::toggleReflect);
    connect(m_commentButton, &QAbstractButton::clicked, this, &EntryCardView::toggleCommentInput);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_actionBar);
}

void EntryCardView::refreshActionBar() {
    const AppTheme current = theme();
    const FontSizeLevel size = fontSize();
    const double symbolSize = size.scaled(11);
    const QFont words = Fonts::system(size.scaled(11), QFont::Medium);
    const QColor off = withOpacity(current.secondaryText(), 0.5);

    const bool reflecting = m_reflection->isOpen();
    QList<CapsuleButton::Part> ai{{QStringLiteral("sparkles"), symbolSize, {}, {}}};
    if (!reflecting)
        ai.append({{}, 0, QStringLiteral("AI"), words});
    m_aiButton->setParts(ai);
    m_aiButton->setColor(reflecting ? m_accentColor : off);
    m_aiButton->setFill(reflecting ? current.accentLight() : QColor(Qt::transparent));

    QList<CapsuleButton::Part> comment{{QStringLiteral("bubble.left"), symbolSize, {}, {}},
                                       {{}, 0, QStringLiteral("补记"), words}};
    const qsizetype count = m_entry ? m_entry->comments().size() : 0;
    if (count > 0)
        comment.append(
            {{}, 0, QString::number(count), Fonts::system(size.scaled(10), QFont::Medium)});
    m_commentButton->setParts(comment);
    m_commentButton->setColor(m_isCommenting ? m_accentColor : off);
    m_commentButton->setFill(m_isCommenting ? current.accentLight() : QColor(Qt::transparent));
}

QString EntryCardView::commentText() const {
    return m_commentInput ? m_commentInput->text() : QString();
}

void EntryCardView::toggleCommentInput() {
    m_isCommenting = !m_isCommenting;
    setSectionShown(commentInput(), m_isCommenting);
    if (m_isCommenting) {
        m_commentInput->field()->setFocus();
        Haptics::impactOccurred(Haptics::ImpactStyle::light);
    }
    // Closing keeps the typed text for the next opening.
    refreshActionBar();
}

void EntryCardView::addComment() {
    if (!m_entry || !m_commentInput)
        return;
    QString failure;
    if (!EntryCardContent::addComment(*m_entry, m_environment.modelContext, m_commentInput->text(),
                                      QDateTime::currentDateTimeUtc(), &failure)) {
        // The input stays open with the typed text for another try.
        if (!failure.isEmpty())
            Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::success);
    m_commentInput->setText(QString());
    m_isCommenting = false;
    m_commentInput->field()->clearFocus();
    setSectionShown(m_commentInput, false);
    refreshActionBar();
}

void EntryCardView::deleteComment(int index) {
    QString failure;
    if (!m_entry || !EntryCardContent::deleteComment(*m_entry, m_environment.modelContext, index,
                                                     QDateTime::currentDateTimeUtc(), &failure)) {
        if (!failure.isEmpty())
            Alert::presentNotice(this, UserSave::failureText(failure));
        return;
    }
    Haptics::notificationOccurred(Haptics::NotificationType::warning);
}

void EntryCardView::setSectionShown(QWidget* section, bool shown) {
    auto* running = section->findChild<SpringAnimation*>(QStringLiteral("sectionFade"),
                                                         Qt::FindDirectChildrenOnly);
    if (running && running->state() == QAbstractAnimation::Running &&
        running->property("shown").toBool() == shown)
        return; // already on its way there
    delete running;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(section->graphicsEffect());
    if (!isVisible()) {
        // Off screen there is nothing to animate.
        section->setGraphicsEffect(nullptr);
        section->setVisible(shown);
        return;
    }
    if (shown == !section->isHidden() && !effect)
        return;
    // Sections come and go inside one spring, fading.
    const double from = effect ? effect->opacity() : (shown ? 0.0 : 1.0);
    if (!effect) {
        effect = new QGraphicsOpacityEffect(section);
        section->setGraphicsEffect(effect);
    }
    effect->setOpacity(from);
    section->setVisible(true);
    auto* fade = new SpringAnimation(kSectionSpring, section);
    fade->setObjectName(QStringLiteral("sectionFade"));
    fade->setProperty("shown", shown);
    connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant& value) {
        effect->setOpacity(std::clamp(value.toDouble(), 0.0, 1.0));
    });
    connect(fade, &QVariantAnimation::finished, section, [section, shown, fade] {
        section->setGraphicsEffect(nullptr);
        section->setVisible(shown);
        fade->deleteLater();
    });
    fade->animateTo(from, shown ? 1.0 : 0.0);
}

// ---- AI reflection -----------------------------------------------------------------------

bool EntryCardView::isReflecting() const {
    return m_reflection->isOpen();
}

QString EntryCardView::reflectContent() const {
    return m_reflection->content();
}

bool EntryCardView::isReflectLoading() const {
    return m_reflection->isLoading();
}

quint64 EntryCardView::reflectRequestId() const {
    return m_reflection->requestId();
}

bool EntryCardView::isEditingReflect() const {
    return m_savedReflect && m_savedReflect->isEditing();
}

void EntryCardView::toggleReflect() {
    if (m_reflection->isOpen()) {
        stopReflect();
        return;
    }
    Haptics::impactOccurred(Haptics::ImpactStyle::medium);
    if (!m_environment.aiSettings || !m_entry)
        return;
    const AISettingsSnapshot settings = m_environment.aiSettings->snapshot();
    if (EntryReflection::isMissingKey(settings)) {
        m_reflection->showMissingKey(settings.provider);
        refreshReflectPanel();
        return;
    }
    m_reflection->begin();
    refreshReflectPanel();
    runReflect(settings, m_entry->text());
}

void EntryCardView::runReflect(const AISettingsSnapshot& settings, const QString& text) {
    // The callbacks reach the card's state, not the card: a card taken off
    // the screen mid-stream still stores what its request completed with.
    const std::shared_ptr<EntryReflection> reflection = m_reflection;
    const QPointer<EntryCardView> card(this);
    const QPointer<JournalEntry> entry(m_entry);
    const QPointer<ModelContext> context(m_environment.modelContext);
    // Set right after streamChat returns, before any callback runs on the main thread.
    const auto id = std::make_shared<AIService::RequestId>(0);
    const auto onMain = [](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    };
    const AIService::RequestId requestId = AIService::shared().streamChat(
        EntryReflection::messages(text), settings,
        [=](const QString& piece) {
            onMain([=] {
                if (reflection->receivePiece(*id, piece) && card)
                    card->scheduleReflectPanelRefresh();
            });
        },
        [=] {
            onMain([=] {
                bool followed = false;
                const std::optional<QString> answer = reflection->complete(*id, &followed);
                if (answer && entry) {
                    // The panel keeps showing the answer when it could not be stored.
                    if (const auto failure = EntryReflection::store(*entry, context, *answer))
                        Alert::presentNotice(card, UserSave::failureText(*failure));
                }
                if (followed && card)
                    card->refreshReflectPanel();
            });
        },
        [=](const QString& error) {
            onMain([=] {
                if (reflection->fail(*id, error) && card)
                    card->refreshReflectPanel();
            });
        });
    *id = requestId;
    reflection->follow(requestId);
}

void EntryCardView::cancelRequest(quint64 requestId) {
    // Only while this card's request is the service's latest: a newer one
    // (the chat's or another card's) is never cancelled from here.
    AIService& service = AIService::shared();
    if (requestId != 0 && service.latestRequestId() == requestId)
        service.cancel();
}

void EntryCardView::stopReflect() {
    // What the panel keeps is stored before it closes: when that fails the
    // panel stays open with the text (its stream stopped) and says why.
    const QString shown = m_reflection->content();
    const bool keeps =
        m_reflection->isOpen() && !shown.isEmpty() && !EntryReflection::isWarning(shown);
    if (keeps && m_entry) {
        if (const auto failure =
                EntryReflection::store(*m_entry, m_environment.modelContext, shown)) {
            cancelReflect();
            Alert::presentNotice(this, UserSave::failureText(*failure));
            return;
        }
    }
    const quint64 requestId = m_reflection->requestId();
    const EntryReflection::Closing closing = m_reflection->close();
    if (closing.cancelRequest)
        cancelRequest(requestId);
    refreshReflectPanel();
}

void EntryCardView::cancelReflect() {
    const quint64 requestId = m_reflection->requestId();
    if (m_reflection->stop())
        cancelRequest(requestId);
    refreshReflectPanel();
}

void EntryCardView::disappear() {
    if (m_reflection && m_reflection->disappear())
        cancelRequest(m_reflection->requestId());
}

void EntryCardView::copyReflectContent() {
    Pasteboard::setString(m_reflection->content());
    Haptics::notificationOccurred(Haptics::NotificationType::success);
}

void EntryCardView::refreshReflectPanel() {
    const bool open = m_reflection->isOpen();
    // A closing panel keeps its last text while it fades.
    if (!open && !m_reflectPanel) {
        refreshActionBar();
        return;
    }
    EntryCardReflectPanel* panel = reflectPanel();
    if (open)
        panel->setState(m_reflection->content(), m_reflection->isLoading());
    setSectionShown(panel, open);
    refreshActionBar();
}

void EntryCardView::scheduleReflectPanelRefresh() {
    if (!m_reflectFrameTimer) {
        m_reflectFrameTimer = new QTimer(this);
        m_reflectFrameTimer->setSingleShot(true);
        m_reflectFrameTimer->setTimerType(Qt::PreciseTimer);
        m_reflectFrameTimer->setInterval(16);
        connect(m_reflectFrameTimer, &QTimer::timeout, this, &EntryCardView::refreshReflectPanel);
    }
    if (!m_reflectFrameTimer->isActive())
        m_reflectFrameTimer->start();
}

void EntryCardView::beginReflectEdit() {
    if (!m_entry || !m_entry->hasAIReflect())
        return;
    savedReflect()->beginEditing(m_entry->aiReflectText());
}

void EntryCardView::saveReflectEdit() {
    if (!m_entry || !isEditingReflect())
        return;
    const QString edited = m_savedReflect->editText().trimmed();
    // A failed save leaves the editor open with the edit.
    if (const auto failure = EntryReflection::store(*m_entry, m_environment.modelContext, edited)) {
        Alert::presentNotice(this, UserSave::failureText(*failure));
        return;
    }
    m_savedReflect->endEditing();
}

void EntryCardView::cancelReflectEdit() {
    if (m_savedReflect)
        m_savedReflect->endEditing();
}

void EntryCardView::requestDeleteReflect() {
    m_showDeleteReflectAlert = true;
    QMessageBox* alert =
        Alert::present(this, QStringLiteral("删除 AI Reflect"),
                       QStringLiteral("确定要删除这条 AI Reflect 内容吗？"),
                       {{QStringLiteral("删除"), Alert::Action::Role::destructive,
                         [card = QPointer(this)] {
                             if (card)
                                 card->deleteReflect();
                         }},
                        {QStringLiteral("取消"), Alert::Action::Role::cancel, {}}});
    connect(alert, &QDialog::finished, this, [this] { m_showDeleteReflectAlert = false; });
}

void EntryCardView::deleteReflect() {
    if (!m_entry)
        return;
    if (const auto failure =
            EntryReflection::store(*m_entry, m_environment.modelContext, QString()))
        Alert::presentNotice(this, UserSave::failureText(*failure));
}

// ---- Export and hand-off -----------------------------------------------------------------

QString EntryCardView::buildMarkdown() const {
    return m_entry ? EntryExport::markdown(EntryExport::Content::of(*m_entry)) : QString();
}

QString EntryCardView::buildHTML() const {
    return m_entry ? EntryExport::html(EntryExport::Content::of(*m_entry),
                                       EntryExport::storedPhotoCheck())
                   : QString();
}

void EntryCardView::exportEntry(const QString& format) {
    const std::optional<EntryExport::Format> chosen = EntryExport::formatFromName(format);
    if (!chosen || !m_entry)
        return;
    const EntryExport::Content content = EntryExport::Content::of(*m_entry);
    const QString name = EntryExport::fileName(content.createdAt, *chosen);
    if (*chosen == EntryExport::Format::markdown) {
        const QString path = ExportDirectory::filePath(name);
        QString error;
        if (path.isEmpty() ||
            !AtomicFile::write(path, EntryExport::markdown(content).toUtf8(), &error)) {
            // A file that was never written is not offered for sharing.
            Log::printLine(QStringLiteral("Markdown 导出失败: ") + error);
            return;
        }
        presentShareSheet(path);
        return;
    }
    const QPointer<EntryCardView> card(this);
    PDFExporter::renderHTMLToPDFFile(EntryExport::html(content, EntryExport::storedPhotoCheck()),
                                     name, [card](const std::optional<QString>& path) {
                                         if (!card)
                                             return;
                                         if (path)
                                             card->presentShareSheet(*path);
                                         emit card->pdfExportFinished(path.has_value());
                                     });
}

void EntryCardView::presentShareSheet(const QString& path) {
    // Replaces the card's sheet on show, whose closing clears the state below first.
    ShareSheetView* view = ShareSheetView::present(this, {path});
    m_exportFilePath = path;
    Sheet* sheet = Sheet::hosting(view);
    m_shareSheet = sheet;
    if (sheet) {
        connect(sheet, &Sheet::dismissed, this, [this, sheet] {
            if (m_shareSheet != sheet)
                return;
            m_shareSheet = nullptr;
            m_exportFilePath.reset();
        });
    }
}

void EntryCardView::sendToExternalChat() {
    if (!m_entry)
        return;
    const QString persona =
        m_environment.aiSettings ? m_environment.aiSettings->systemPrompt() : QString();
    Pasteboard::setString(EntryExport::handOffText(EntryExport::Content::of(*m_entry), persona));
    Haptics::notificationOccurred(Haptics::NotificationType::success);
    // The desktop is asked without waiting: the app when it is registered,
    // else (or when it does not start) the web page; when nothing opens, the
    // user learns that the text waits on the clipboard.
    URLOpener::canOpen(EntryExport::claudeAppURL(), this, [this](bool appCanOpen) {
        const auto openWeb = [this] {
            const QUrl web = EntryExport::handOffURL(false);
            URLOpener::open(web, this, [this, web](bool opened) {
                if (!opened)
                    Alert::present(
                        this, QStringLiteral("无法打开 Claude"),
                        QStringLiteral("日记已拷贝到剪贴板，但没有找到能打开 %1 的浏览器。"
                                       "请在浏览器中打开这个地址，再粘贴日记。")
                            .arg(web.toString()),
                        {{QStringLiteral("好的"), Alert::Action::Role::normal, {}}});
            });
        };
        if (!appCanOpen) {
            openWeb();
            return;
        }
        URLOpener::open(EntryExport::handOffURL(true), this, [openWeb](bool opened) {
            if (!opened)
                openWeb();
        });
    });
}

// ---- Parts made on first use --------------------------------------------------------------

EntryCardSavedReflect* EntryCardView::savedReflect() {
    if (!m_savedReflect) {
        m_savedReflect = new EntryCardSavedReflect(m_content);
        m_savedReflect->hide();
        m_savedReflect->applyStyle(theme(), fontSize(), m_accentColor);
        connect(m_savedReflect, &EntryCardSavedReflect::editClicked, this,
                &EntryCardView::beginReflectEdit);
        connect(m_savedReflect, &EntryCardSavedReflect::deleteClicked, this,
                &EntryCardView::requestDeleteReflect);
        connect(m_savedReflect, &EntryCardSavedReflect::saveClicked, this,
                &EntryCardView::saveReflectEdit);
        connect(m_savedReflect, &EntryCardSavedReflect::cancelClicked, this,
                &EntryCardView::cancelReflectEdit);
        auto* column = static_cast<QVBoxLayout*>(m_content->layout());
        column->insertWidget(column->indexOf(m_comments), m_savedReflect);
        watchPresses();
    }
    return m_savedReflect;
}

EntryCardCommentInput* EntryCardView::commentInput() {
    if (!m_commentInput) {
        m_commentInput = new EntryCardCommentInput(this);
        m_commentInput->hide();
        m_commentInput->applyStyle(theme(), fontSize(), m_accentColor);
        connect(m_commentInput, &EntryCardCommentInput::submitted, this,
                &EntryCardView::addComment);
        auto* column = static_cast<QVBoxLayout*>(layout());
        column->insertWidget(column->indexOf(m_actionBar) + 1, m_commentInput);
        watchPresses();
    }
    return m_commentInput;
}

EntryCardReflectPanel* EntryCardView::reflectPanel() {
    if (!m_reflectPanel) {
        m_reflectPanel = new EntryCardReflectPanel(this);
        m_reflectPanel->hide();
        m_reflectPanel->applyStyle(theme(), fontSize(), m_accentColor);
        connect(m_reflectPanel, &EntryCardReflectPanel::closeClicked, this,
                &EntryCardView::stopReflect);
        connect(m_reflectPanel, &EntryCardReflectPanel::stopClicked, this,
                &EntryCardView::cancelReflect);
        connect(m_reflectPanel, &EntryCardReflectPanel::copyClicked, this,
                &EntryCardView::copyReflectContent);
        layout()->addWidget(m_reflectPanel); // always last
        watchPresses();
    }
    return m_reflectPanel;
}

// ---- Style -------------------------------------------------------------------------------

void EntryCardView::setAccentColor(const QColor& color) {
    if (color == m_accentColor)
        return;
    m_accentColor = color;
    applyStyle();
    refreshActionBar();
    update();
}

void EntryCardView::applyStyle() {
    const AppTheme current = theme();
    const FontSizeLevel size = fontSize();
    m_timeLabel->setFont(Fonts::system(size.scaled(11), QFont::DemiBold));
    setTextColor(m_timeLabel, m_accentColor);
    m_relativeLabel->setFont(Fonts::system(size.scaled(10)));
    setTextColor(m_relativeLabel, withOpacity(current.secondaryText(), 0.5));
    // The menu's symbol keeps its size at every text size.
    m_menuButton->setParts({{QStringLiteral("ellipsis"), 11, {}, {}}});
    m_menuButton->setColor(current.secondaryText());
    const QColor menuText = m_menu->palette().color(QPalette::Text);
    const std::array<std::pair<const char*, const char*>, 7> icons{{
        {"editAction", "pencil"},
        {"detailAction", "arrow.up.left.and.arrow.down.right"},
        {"reflectAction", "sparkles"},
        {"exportMarkdownAction", "doc.text"},
        {"exportPDFAction", "doc.richtext"},
        {"sendToClaudeAction", "brain.head.profile"},
        {"deleteAction", "trash"},
    }};
    for (const auto& [action, symbol] : icons) {
        if (auto* item = m_menu->findChild<QAction*>(QString::fromLatin1(action))) {
            const bool destructive = qstrcmp(action, "deleteAction") == 0;
            item->setIcon(cachedIcon(QString::fromLatin1(symbol),
                                     destructive ? SystemColors::red(false) : menuText));
        }
    }

    m_preview->setBaseFont(Fonts::system(size.scaled(15)));
    m_preview->setForegroundColor(current.primaryText());
    m_preview->setAccentColor(SystemColors::orange(current.isDark()));
    if (m_savedReflect)
        m_savedReflect->applyStyle(current, size, m_accentColor);
    if (m_commentInput)
        m_commentInput->applyStyle(current, size, m_accentColor);
    if (m_reflectPanel)
        m_reflectPanel->applyStyle(current, size, m_accentColor);

    // Thumbnails look the same in every theme and text size: they are made
    // when the photos change, not here.
    refreshHeaderTimes();
    refreshPreview();
    refreshSavedReflect();
    refreshComments();
    refreshTags();
    refreshContentVisibility();
    refreshActionBar();
    watchPresses();
    update();
}
