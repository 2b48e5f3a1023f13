#pragma once

#include <QString>

namespace counsel {

// Who works at this terminal, on which round: filled once at start-up and login and handed to
// every form with the connection it uses. Nothing changes it while the client runs.
struct TerminalContext {
    QString univCode;    // the university
    QString subCode;     // the programme of the round
    QString year;
    QString univName;
    QString univAdd1;
    QString univAdd2;
    QString counType;    // the counselling type of the round
    QString counDesc;    // and its description
    QString installRoot; // the folder the candidates' photos are stored under
    QString clientId;    // this terminal's registration
    QString hostName;
    QString compName;    // the terminal's name
    QString compPlace;   // the centre it stands in
    QString user;
    QString userName;
    QString userRole;
    QString userSection;
};

} // namespace counsel
