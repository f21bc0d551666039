// The runs of lumrix without a window: validation of one file against a QC
// profile and/or an MXF rule set (-v), moved into a pass or fail folder,
// and comparison of two files (-i) with an acknowledgement file beside the
// second. Each answers the process exit status.
#pragma once

#include <string>

#include <QString>

struct CommandLine;

int runValidation(const CommandLine& cl);
int runComparison(const CommandLine& cl);
// Reads every frame of the -a file: 0 when all read, 1 when the file opens
// but a frame cannot be read (or it holds none), 2 when it cannot be opened.
int runAnalysis(const CommandLine& cl);

// A result as an exit status: a non-zero result never becomes 0 in the
// eight bits a process hands back.
int exitStatusOf(long result);

// The acknowledgement file of a comparison: its path (the second file's
// folder and base name, extension "ack") and its text.
QString ackFilePath(const QString& second);
// The acknowledgement document of a compare; `indent` starts its FILE lines.
std::string ackXml(const QString& first, const QString& second, long result, const QString& comment,
                   const QString& ackPath, const std::string& time, const std::string& indent);
std::string ackFileText(const QString& first, const QString& second, long result, const QString& comment,
                        const QString& ackPath, const std::string& time);
// Text with the five XML special characters as entities.
std::string xmlEscaped(const std::string& text);
