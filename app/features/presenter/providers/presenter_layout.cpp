#include "features/presenter/providers/presenter_layout.h"

#include <QDebug>

PresenterLayout::PresenterLayout(Ref& ref)
    : SyncedPreference(ref)
{ }

void PresenterLayout::setColSplit(int index, double ratio)
{
    if (index < 0 || index >= PresenterLayoutState::kColumns)
        return;
    PresenterLayoutState next = state();
    next.colSplit[index] = ratio;
    setAndSave(next);
}

void PresenterLayout::setColFlex(const QList<int>& weights)
{
    if (weights.size() != PresenterLayoutState::kColumns)
        return;
    PresenterLayoutState next = state();
    for (int i = 0; i < PresenterLayoutState::kColumns; ++i)
        next.colFlex[i] = weights[i];
    setAndSave(next);
}

void PresenterLayout::resetToDefaults()
{
    setAndSave(defaultValue());
    qDebug().noquote() << "Presenter layout reset to defaults";
}

const NotifierProvider<PresenterLayout> presenterLayoutProvider {
    "presenterLayoutProvider", [](Ref& ref) { return std::make_unique<PresenterLayout>(ref); }};
