#pragma once

#include <optional>

#include <QTimer>
#include <QWidget>

namespace velk {

class CustomText;

// The busy view: a spinning ring and, when a progress text is given, "<text>%" with a note that
// the launcher restarts after its update.
class CustomCircularProgress : public QWidget {
    Q_OBJECT
public:
    explicit CustomCircularProgress(std::optional<QString> progress = std::nullopt,
                                    QWidget* parent = nullptr);

    void setProgress(std::optional<QString> progress);
    std::optional<QString> progress() const { return m_progress; }
    CustomText* percentText() const { return m_percent; }
    CustomText* noticeText() const { return m_notice; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Spinner;

    std::optional<QString> m_progress;
    Spinner* m_spinner;
    CustomText* m_percent;
    CustomText* m_notice;
};

} // namespace velk
