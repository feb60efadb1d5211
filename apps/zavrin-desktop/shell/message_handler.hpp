#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

namespace zavrin::desktop {

// The Qt message handler: each message goes to standard error as its UTF-8 text and a line
// feed in one write, then to the application log when one exists. Any thread.
void log_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// The warning sink of the lower layers: a Qt warning of the text, so it goes the way of every
// other message (standard error and the application log). Any thread.
void forward_platform_warning(const std::string& text);

// Registers the six IBM Plex font files of the resources with the font database, in order;
// a file that is missing or cannot be added is skipped without a message.
void load_application_fonts();

}  // namespace zavrin::desktop
