#pragma once

#include <QWidget>

namespace velk {

class CustomButton;
class CustomText;
class WindowFrame;

// The bar across the top of the window: logo, name, version, minimise and close. The whole bar
// drags the window. Close only hides it while the launcher has its tray icon.
class TitleBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 46;

    TitleBar(WindowFrame* frame, const QString& version, QWidget* parent = nullptr);

    void setVersion(const QString& version);
    // The name and version texts in the current language.
    void retranslate();

    CustomText* versionText() const { return m_version; }
    CustomButton* minimizeButton() const { return m_minimize; }
    CustomButton* closeButton() const { return m_close; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onClose();

    WindowFrame* m_frame;
    QString m_versionValue;
    CustomText* m_name;
    CustomText* m_version;
    CustomButton* m_minimize;
    CustomButton* m_close;
};

} // namespace velk
