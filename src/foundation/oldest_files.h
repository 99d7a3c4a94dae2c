// Pruning a folder of old files (logs, backups): the oldest files that a mask finds are deleted
// until no more than a given number remain, each one after an optional question.
//
// Failure contract: nothing raises; a file that cannot be deleted is dropped from the count as if
// it had been deleted.
#pragma once

#include <QString>

// Keep: the number of matching files to keep; a negative value is the number to delete. Mask: a
// folder and a name pattern; hidden files, system files and folders are never touched. Question:
// when not empty, asked before each deletion (with the file's path appended; the default answer,
// which the count-down gives, is Yes), and a No stops. The number of matching files left.
int DeleteOldestFiles(int Keep, const QString& Mask, const QString& Question, int Seconds);
