#include "app/widgets/common/custom_dialog.h"

#include <stdexcept>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "app/widgets/common/accessibility.h"
#include "app/config/svg_icons.h"
#include "app/i18n/messages.h"
#include "app/app_log_categories.h"
#include "app/routes/custom_navigator.h"
#include "app/routes/navigator.h"
#include "app/widgets/common/custom_text.h"
#include "app/widgets/common/icon_label.h"
#include "app/widgets/common/keyboard_focus.h"

namespace velk {

namespace {

// The dialog box itself; it keeps clicks on its own area from reaching the barrier.
class DialogBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        painter.fillPath(box, QColor(0x22263A));
        painter.setPen(QPen(QColor(255, 255, 255, 20), 1));
        painter.drawPath(box);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// Shows dialogs as routes of the navigator that holds the context.
class WindowDialogPresenter : public DialogPresenter {
public:
    QCoro::Task<bool> present(QWidget* context, DialogRequest request) override
    {
        Navigator* navigator = context ? Navigator::of(context) : nullptr;
        if (!navigator) {
            navigator = CustomNavigator::instance().navigator();
        }
        if (!navigator) {
            throw std::logic_error("a dialog needs the launcher window");
        }
        auto confirmed = std::make_shared<bool>(false);
        // What the player was asked or told, for the log a player can send in.
        qCInfo(lcDialog).noquote() << "dialog shown:"
                                   << request.message.value_or(QString()).section(QLatin1Char('\n'), 0, 0);
        auto* view = new DialogView(std::move(request));
        auto* route = new Route(QStringLiteral("dialog"), Route::Kind::dialog, view);
        QObject::connect(view, &DialogView::answered, route,
                         [navigator = QPointer<Navigator>(navigator), route, confirmed](bool answer) {
                             *confirmed = answer;
                             if (navigator) {
                                 navigator->remove(route);
                             }
                         });
        navigator->push(route);
        // Closed by a button, by a click outside, or taken away by navigation (which answers false).
        co_await qCoro(route, &Route::removed);
        co_return *confirmed;
    }
};

std::unique_ptr<DialogPresenter>& presenterSlot()
{
    static std::unique_ptr<DialogPresenter> presenter;
    return presenter;
}

} // namespace

DialogPresenter& DialogPresenter::current()
{
    if (!presenterSlot()) {
        presenterSlot() = std::make_unique<WindowDialogPresenter>();
    }
    return *presenterSlot();
}

void DialogPresenter::setCurrent(std::unique_ptr<DialogPresenter> presenter)
{
    presenterSlot() = std::move(presenter);
}

QCoro::Task<bool> CustomDialog::show(QWidget* context, std::optional<QString> message, DialogType type,
                                     DialogOptions options)
{
    return DialogPresenter::current().present(context,
                                              DialogRequest{std::move(message), type, std::move(options)});
}

CustomButton* CustomDialog::renderButton(const GradientColors& colours, const QString& label,
                                         std::function<void()> onPressed)
{
    return new CustomButton(
        ButtonType::gradient,
        ButtonOptions{.label = label, .onPressed = std::move(onPressed), .gradient = colours});
}

QWidget* CustomDialog::actions(DialogType type, const std::optional<QString>& confirmLabel,
                               const std::optional<QString>& cancelLabel, std::function<void()> onConfirm,
                               std::function<void()> onCancel, bool reverseButtonColor)
{
    const GradientColors confirmColours =
        reverseButtonColor ? GradientColors::orange() : GradientColors::purple();
    const GradientColors cancelColours =
        reverseButtonColor ? GradientColors::purple() : GradientColors::orange();

    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* confirm = renderButton(confirmColours, confirmLabel.value_or(Messages::text("confirmButton")),
                                 std::move(onConfirm));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    layout->addWidget(confirm, 1);
    if (type == DialogType::confirm) {
        auto* cancel = renderButton(cancelColours, cancelLabel.value_or(Messages::text("cancelButton")),
                                    std::move(onCancel));
        cancel->setObjectName(QStringLiteral("cancelButton"));
        layout->addWidget(cancel, 1);
    }
    return row;
}

DialogView::DialogView(DialogRequest request, QWidget* parent)
    : QWidget(parent)
    , m_request(std::move(request))
    , m_box(new DialogBox(this))
{
    const DialogOptions& options = m_request.options;
    m_box->setFixedWidth(options.width);
    auto* layout = new QVBoxLayout(m_box);
    layout->setContentsMargins(kSidePadding, 24, kSidePadding, kSidePadding);
    layout->setSpacing(16);

    if (options.showIcon) {
        layout->addWidget(new IconLabel(CustomIcons::notice(), m_box));
    }
    if (m_request.message) {
        const int size = options.fontSize.value_or(14);
        m_message = new CustomText(*m_request.message,
                                   TextStyle{.size = size,
                                             .height = static_cast<qreal>(kLineDistance) / size,
                                             .alignment = Qt::AlignHCenter | Qt::AlignTop},
                                   m_box);
        layout->addWidget(m_message);
    }
    if (options.custom) {
        layout->addWidget(options.custom);
        m_request.options.custom = nullptr;
    }
    QWidget* row = CustomDialog::actions(
        m_request.type, options.confirmButton, options.cancelButton, [this] { finish(true); },
        [this] { finish(false); }, options.reverseButtonColor);
    layout->addWidget(row);
    m_confirm = row->findChild<CustomButton*>(QStringLiteral("confirmButton"));
    m_cancel = row->findChild<CustomButton*>(QStringLiteral("cancelButton"));
}

void DialogView::finish(bool confirmed)
{
    if (m_finished) {
        return;
    }
    if (confirmed && m_request.options.confirmCheck && !m_request.options.confirmCheck()) {
        return;
    }
    m_finished = true;
    // The keyboard goes back to where it was before the dialog took it, not to the window's first
    // control.
    if (m_returnFocus && m_returnFocus->isVisible() && m_returnFocus->isEnabled() &&
        !isAncestorOf(m_returnFocus)) {
        keyboardFocus::giveBack(m_returnFocus);
    }
    emit answered(confirmed);
}

void DialogView::placeBox()
{
    const int width = m_request.options.width;
    QLayout* layout = m_box->layout();
    const int height =
        layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    m_box->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

void DialogView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeBox();
}

void DialogView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeBox();
    if (!m_returnFocus) {
        m_returnFocus = QApplication::focusWidget();
    }
    // A form starts at its first field, where the player starts typing; a question at its answer.
    QWidget* first = m_confirm;
    for (QLineEdit* field : m_box->findChildren<QLineEdit*>()) {
        if (field->isVisibleTo(this) && field->isEnabled()) {
            first = field;
            break;
        }
    }
    if (first) {
        first->setFocus(Qt::PopupFocusReason);
    }
    accessibility::announceAlert(this);
}

void DialogView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void DialogView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (m_request.options.barrierDismissible && !m_box->geometry().contains(event->position().toPoint())) {
        finish(false);
    }
}

void DialogView::keyPressEvent(QKeyEvent* event)
{
    // Keys the focused control left alone: Enter in a field or on a list answers as the confirm
    // button does, as a form on a web page sends; Escape as a click outside.
    event->accept();
    if (event->key() == Qt::Key_Escape && m_request.options.barrierDismissible) {
        finish(false);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        finish(true);
    }
}

bool DialogView::focusNextPrevChild(bool next)
{
    // Keyboard focus stays inside the dialog while it is open, as the pointer does.
    QList<QWidget*> focusable;
    for (QWidget* w : m_box->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
            focusable.append(w);
        }
    }
    if (focusable.isEmpty()) {
        return true;
    }
    const qsizetype at = focusable.indexOf(QApplication::focusWidget());
    const qsizetype count = focusable.size();
    const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    focusable[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace velk
