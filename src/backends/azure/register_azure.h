#pragma once
// Registers the Azure blob back-end (method 9).
void RegisterAzureBackends();
