/*
 * Wraps an exclusive QButtonGroup whose button ids are the caller's indexes, with a parallel
 * vector so buttons can be looked up by index. Only the turned-on edge of idToggled becomes
 * clicked, so turning a button off emits nothing.
 */
#include "option_group.h"

#include "step_failure.h"

#include <QButtonGroup>
#include <QRadioButton>

namespace tavik {

OptionGroup::OptionGroup(QObject* parent)
    : QObject(parent)
    , group_(new QButtonGroup(this))
{
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            emit clicked(id);
    });
}

void OptionGroup::add(QRadioButton* button, int index)
{
    // Indexes may be added out of order or with gaps; gaps stay null and button() rejects them.
    if (index >= static_cast<int>(buttons_.size()))
        buttons_.resize(static_cast<std::size_t>(index) + 1, nullptr);
    buttons_[static_cast<std::size_t>(index)] = button;
    group_->addButton(button, index);
}

QRadioButton* OptionGroup::button(int index) const
{
    if (index < 0 || index >= size() || buttons_[static_cast<std::size_t>(index)] == nullptr)
        throw Step_Failure("no option button " + std::to_string(index));
    return buttons_[static_cast<std::size_t>(index)];
}

int OptionGroup::selected() const
{
    return group_->checkedId();
}

void OptionGroup::turn_on(int index)
{
    button(index)->setChecked(true);
}

void OptionGroup::turn_off_all_except(int index)
{
    // An exclusive group refuses to turn its last button off; lift that for a moment.
    group_->setExclusive(false);
    for (int i = 0; i < size(); ++i) {
        QRadioButton* b = buttons_[static_cast<std::size_t>(i)];
        // Unchecking emits idToggled with false, which the constructor's lambda ignores, so no
        // clicked follows.
        if (i != index && b != nullptr && b->isChecked())
            b->setChecked(false);
    }
    group_->setExclusive(true);
}

} // namespace tavik
