#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "app/widgets/common/custom_button.h"

class QVBoxLayout;

namespace velk {

class CustomText;

enum class DialogType {
    alert,   // the confirm button alone, across the whole width
    confirm, // confirm on the left, cancel on the right
};

// How a dialog looks and closes. Built with the setters, e.g. DialogOptions().dismissible(false).withIcon().
// A class rather than an aggregate on purpose: g++ 12 destroys an aggregate temporary that stands
// inside a co_await twice, and dialogs are mostly awaited right where their options are made.
struct DialogOptions {
    DialogOptions() {}

    bool barrierDismissible = true;
    std::optional<QString> cancelButton;
    std::optional<QString> confirmButton;
    // Shown under the message; the dialog takes ownership.
    QWidget* custom = nullptr;
    std::optional<int> fontSize;
    bool reverseButtonColor = false;
    bool showIcon = false;
    int width = 296;
    // Asked before the confirm button closes the dialog: false keeps it open (the custom control
    // then shows what is wrong). A click outside or cancel closes it regardless.
    std::function<bool()> confirmCheck;

    DialogOptions& dismissible(bool value)
    {
        barrierDismissible = value;
        return *this;
    }
    DialogOptions& labels(std::optional<QString> confirm, std::optional<QString> cancel = std::nullopt)
    {
        confirmButton = std::move(confirm);
        cancelButton = std::move(cancel);
        return *this;
    }
    DialogOptions& withCustom(QWidget* control)
    {
        custom = control;
        return *this;
    }
    DialogOptions& withFontSize(int size)
    {
        fontSize = size;
        return *this;
    }
    DialogOptions& reversed(bool value = true)
    {
        reverseButtonColor = value;
        return *this;
    }
    DialogOptions& withIcon(bool value = true)
    {
        showIcon = value;
        return *this;
    }
    DialogOptions& withWidth(int value)
    {
        width = value;
        return *this;
    }
    DialogOptions& checkedBy(std::function<bool()> check)
    {
        confirmCheck = std::move(check);
        return *this;
    }
};

// One question to the player.
struct DialogRequest {
    std::optional<QString> message;
    DialogType type = DialogType::alert;
    DialogOptions options;
};

// Who answers the questions: the launcher's window, or (in the command-line tool) the flags.
class DialogPresenter {
public:
    virtual ~DialogPresenter() = default;
    // True when the confirm button closed the dialog.
    virtual QCoro::Task<bool> present(QWidget* context, DialogRequest request) = 0;

    static DialogPresenter& current();
    // Replaces the presenter; nullptr restores the window's own.
    static void setCurrent(std::unique_ptr<DialogPresenter> presenter);
};

// Every message box of the launcher goes through here.
class CustomDialog {
public:
    static QCoro::Task<bool> show(QWidget* context, std::optional<QString> message, DialogType type,
                                  DialogOptions options = {});

    // The button row: confirm alone, or confirm and cancel at equal widths.
    static QWidget* actions(DialogType type, const std::optional<QString>& confirmLabel,
                            const std::optional<QString>& cancelLabel, std::function<void()> onConfirm,
                            std::function<void()> onCancel, bool reverseButtonColor);
    static CustomButton* renderButton(const GradientColors& colours, const QString& label,
                                      std::function<void()> onPressed);
};

// The dialog as the window shows it: a dimmed barrier over the screens with the dialog box in
// its middle. It blocks the screens below until it closes.
class DialogView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidePadding = 18;
    static constexpr int kLineDistance = 32;

    explicit DialogView(DialogRequest request, QWidget* parent = nullptr);

    const DialogRequest& request() const { return m_request; }
    QWidget* box() const { return m_box; }
    CustomText* messageText() const { return m_message; }
    CustomButton* confirmButton() const { return m_confirm; }
    CustomButton* cancelButton() const { return m_cancel; }
    int contentWidth() const { return m_request.options.width - 2 * kSidePadding; }

    // The player's answer; only the first one counts.
    void finish(bool confirmed);

signals:
    void answered(bool confirmed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBox();

    DialogRequest m_request;
    QWidget* m_box = nullptr;
    CustomText* m_message = nullptr;
    CustomButton* m_confirm = nullptr;
    CustomButton* m_cancel = nullptr;
    bool m_finished = false;
    QPointer<QWidget> m_returnFocus;
};

} // namespace velk
