#pragma once
// Registers the S3 back-end (method 6).
void RegisterS3Backends();
