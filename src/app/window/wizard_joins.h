// Joins the Wizard Mode pages to the main window's other parts once they all exist.
#pragma once

class TFSyncMainWindow;

void JoinWizardParts(TFSyncMainWindow& W);
