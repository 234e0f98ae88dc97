// What an SMTP server answers: a reply of up to 8191 bytes (the client's buffer) through every
// step that reads it.
#include "notify/SmtpReply.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8191)
        size = 8191;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    SmtpReplyComplete(reply);
    std::string last;
    ParseSmtpReply(reply, last);
    uint32_t capabilities = 0, auth = 0;
    ParseSmtpCapabilities(reply, capabilities, auth);
    std::string answer;
    AnswerLoginChallenge(last, "station", "secret", answer);
    return 0;
}
