// Makes the program's main window when a display is present: installed into the main block's hooks
// by the program with windows.
#pragma once

#include <functional>

struct TAppHooks;
class IRemoteProfileEditor;

// Sets Hooks.MakeMainWindow. ShowMonitoringTool opens the monitoring window for the menu item
// "Monitoring Tool..." with the window's profile editor for remote profiles (none: the item does
// nothing).
void InstallMainWindow(TAppHooks& Hooks, std::function<void(IRemoteProfileEditor* Editor)> ShowMonitoringTool = {});
