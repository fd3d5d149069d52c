#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace velk {

class CustomButton;
class CustomText;

// The install folder choice inside the folder dialog: a button showing the install root that the
// chosen base gives, which opens the system's folder picker, and the same path spelled out below.
class FolderInput : public QWidget {
    Q_OBJECT
public:
    // onChosen hears every new base; the dialog that holds this control may be gone before its
    // caller reads the choice, so the caller keeps its own copy.
    FolderInput(QString base, std::function<void(const QString& base)> onChosen, QWidget* parent = nullptr);

    // The base root a picked folder stands for: forward slashes and the product folder inside it
    // ("D:\Games" gives "D:/Games/velk_world").
    static QString baseForPicked(QString picked);

    QString base() const { return m_base; }
    QString displayedPath() const { return m_displayed; }
    CustomButton* pathButton() const { return m_button; }
    CustomText* selectedText() const { return m_selected; }

    // Asks the system's folder picker; a cancelled picker changes nothing.
    QCoro::Task<void> pick();

private:
    void redraw();

    QString m_base;
    QString m_displayed;
    std::function<void(const QString&)> m_onChosen;
    bool m_picking = false;
    CustomButton* m_button;
    CustomText* m_pathText;
    CustomText* m_selected;
};

} // namespace velk
