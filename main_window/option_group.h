#pragma once
// A group of option buttons, at most one of them on. Turning a button on, by a click
// or from code, emits clicked(index) at once, inside the call that turned it on; a
// button that was on already emits nothing.

#include <QObject>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace tavik {

class OptionGroup : public QObject {
    Q_OBJECT

public:
    explicit OptionGroup(QObject* parent = nullptr);

    void add(QRadioButton* button, int index);
    QRadioButton* button(int index) const;
    int size() const { return static_cast<int>(buttons_.size()); }

    // The index of the button that is on, or -1.
    int selected() const;

    // Turns the button on as a click would; runs the click when it was off.
    void turn_on(int index);

    // Turns every other button off without a click.
    void turn_off_all_except(int index);

signals:
    void clicked(int index);

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

} // namespace tavik
