#pragma once

#include <QLatin1StringView>

// The codes that several parts of the client compare with or write, named once.
namespace counsel::codes {

// Users and sections.
inline constexpr QLatin1StringView kAdminUser{"ADMIN"};       // the administrator's user name
inline constexpr QLatin1StringView kRegistrarUser{"QUENMAR"}; // the other user who may register a terminal
inline constexpr QLatin1StringView kAdminSection{"ADMIN"};    // the section that unlocks administrator actions
inline constexpr QLatin1StringView kNoSection{"A"};           // the section of a user who has none

// A workflow flag is this text when set (null or empty when not).
inline constexpr QLatin1StringView kFlagSet{"T"};

// Counselling types of the control row.
inline constexpr QLatin1StringView kCounselGeneral{"GEN"};
inline constexpr QLatin1StringView kCounselTuitionFeeWaiver{"TFW"};
inline constexpr QLatin1StringView kCounselBranchChange{"BRC"};
inline constexpr QLatin1StringView kCounselJee{"JEE"};
inline constexpr QLatin1StringView kCounselInstitutional{"INC"};
inline constexpr QLatin1StringView kCounselSecondRound{"2ND"};

// The university code of the control row under which receipts are numbered per college and
// centre, from the first numbers the office set for each pair.
inline constexpr QLatin1StringView kReceiptsByCollegeAndCentre{"049"};

// Programmes of the control row whose forms and documents say something of their own.
inline constexpr QLatin1StringView kProgrammeEngineering{"BTECH"};
inline constexpr QLatin1StringView kProgrammeComputerApplications{"MCA"};

// Main-menu items: the names that permission strings list and hand-offs address.
inline constexpr QLatin1StringView kMenuMasters{"N1"};
inline constexpr QLatin1StringView kMenuTransactions{"N2"};
inline constexpr QLatin1StringView kMenuRegistrationPending{"N2C"};
inline constexpr QLatin1StringView kMenuRegistration{"N21"};
inline constexpr QLatin1StringView kMenuVerificationPending{"N27"};
inline constexpr QLatin1StringView kMenuVerification{"N22"};
inline constexpr QLatin1StringView kMenuAllotmentPending{"N28"};
inline constexpr QLatin1StringView kMenuSeatAllotment{"N23"};
inline constexpr QLatin1StringView kMenuSeatSearch{"N2F"};
inline constexpr QLatin1StringView kMenuFeePending{"N29"};
inline constexpr QLatin1StringView kMenuPayment{"N25"};
inline constexpr QLatin1StringView kMenuAdmissionOrder{"N2A"};
inline constexpr QLatin1StringView kMenuAttendanceList{"N2I"};
inline constexpr QLatin1StringView kMenuSeatCancellation{"N24"};
inline constexpr QLatin1StringView kMenuResetSuspension{"N2B"};
inline constexpr QLatin1StringView kMenuCounsellingStatus{"N2K"};
inline constexpr QLatin1StringView kMenuStudentDetails{"N2L"};
inline constexpr QLatin1StringView kMenuReports{"N3"};
inline constexpr QLatin1StringView kMenuOptionsEntryAllotment{"N36"};
inline constexpr QLatin1StringView kMenuUtilities{"N4"};
inline constexpr QLatin1StringView kMenuPassword{"N42"};
inline constexpr QLatin1StringView kMenuSecurity{"N43"};
inline constexpr QLatin1StringView kMenuDownloadUpdates{"N44"};
inline constexpr QLatin1StringView kMenuReconnect{"mnuconnect"};
inline constexpr QLatin1StringView kMenuRegisterClients{"NB1"};

} // namespace counsel::codes
