// Joins the main window's parts: each part (profile management, Wizard Mode, the program
// settings entry, the scheduler page) offers hooks for what another part does; they are filled
// here once all parts exist.
#pragma once

class TFSyncMainWindow;
class TSchedulerPage;

void JoinWindowParts(TFSyncMainWindow& W);
// The branding's steps on the window: when it is made, and when it is first shown (the shared
// credentials, the subdomain question, the destination types).
void ApplyBrandingAtCreation(TFSyncMainWindow& W);
void ApplyBrandingAtFirstShow(TFSyncMainWindow& W);
void JoinSchedulerPage(TFSyncMainWindow& W, TSchedulerPage& Page);
