#pragma once

#include <functional>

#include <QComboBox>
#include <QStringList>

namespace velk {

// A drop-down list of labels with a thin white underline. Choosing a label reports the index of
// the label's first occurrence, so equal labels report the same index.
class SimpleDropdownButton : public QComboBox {
    Q_OBJECT
public:
    SimpleDropdownButton(const QString& current, const QStringList& labels,
                         std::function<void(int)> onChanged, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList m_labels;
    std::function<void(int)> m_onChanged;
};

} // namespace velk
