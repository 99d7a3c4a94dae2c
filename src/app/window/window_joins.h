// Joins the main window's parts: each part (profile management, Wizard Mode, the program
// settings entry, the scheduler page) offers hooks for what another part does; they are filled
// here once all parts exist.
#pragma once

class TFSyncMainWindow;
class TOptionsEntry;
class TSchedulerPage;

void JoinWindowParts(TFSyncMainWindow& W);
// "Edit Online Credentials..." and "Edit Encryption Phrase..." in the File menu, before the
// monitoring tool; visible while the branding shares the credentials or the phrase.
void AddSharedSettingsEntries(TFSyncMainWindow& W);
// The shared user name and password through the credentials prompt, stored on OK.
void mnEditGlobalFTPClick();
// The program-wide phrase through the compression and encryption dialog (mandatory, both boxes).
void mnEditEncryptionClick();
// The branding's steps on the window: when it is made, and when it is first shown (the shared
// credentials, the subdomain question, the destination types).
void ApplyBrandingAtCreation(TFSyncMainWindow& W);
void ApplyBrandingAtFirstShow(TFSyncMainWindow& W);
// The scheduler page's hooks, and the service control of its panel for the program settings entry.
void JoinSchedulerPage(TFSyncMainWindow& W, TSchedulerPage& Page);
// The service steps of "/INSTALLSERVICE" and of the update through the panel's buttons.
void JoinServiceControl(TOptionsEntry& Entry, TSchedulerPage& Page);
