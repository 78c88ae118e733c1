#pragma once

// The user's choice that new instances start in High quality, kept beside the remembered window size in
// "Korvane/editor.settings": shared by the standalone and the plug-ins, never part of the plug-in state.
namespace QualityChoice
{
bool newInstancesStartHigh();
void setNewInstancesStartHigh(bool high);
} // namespace QualityChoice
