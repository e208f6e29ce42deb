// The rows of the settings store (`system`) as the migration set seeds them, in one table for
// every test that checks them: rows 1 to 41 come from version 2, the later ones from the
// versions after it.
#pragma once

#include <cstddef>
#include <vector>

namespace kovrin::testing {

struct Setting {
  int id;
  const char* category;
  const char* key;
  const char* value;  // nullptr: a value of the installation's own (checked apart)
  const char* type;
  const char* desc;
  const char* createdAt;
  const char* updatedAt = nullptr;  // the same as createdAt unless given
};

inline constexpr const char* T637 = "2025-04-22 14:25:16.637";
inline constexpr const char* T639 = "2025-04-22 14:25:16.639";
inline constexpr const char* T640 = "2025-04-22 14:25:16.640";
inline constexpr const char* T641 = "2025-04-22 14:25:16.641";
inline constexpr const char* T642 = "2025-04-22 14:25:16.642";

// Every row of a fresh database at the newest version, in id order.
inline const std::vector<Setting> kSettings = {
    {1, "site", "SiteLogo", "/favicon.svg", "string", "Site Logo", T637},
    {2, "site", "SiteName", "Kovrin Hub", "string", "Site Name", T637},
    {3, "site", "SiteDesc", nullptr, "string", "Site Description", T637},
    {4, "site", "Host", "", "string", "Site Host", T637},
    {5, "site", "Keywords", "Kovrin Hub,Kovrin", "string", "Site Keywords", T637},
    {6, "site", "CustomHTML", "", "string", "Custom HTML", T637},
    {7, "tos", "TosContent", "Welcome to use Kovrin Hub", "string", "Terms of Service", T637},
    {8, "tos", "PrivacyPolicy", "", "string", "PrivacyPolicy", T637},
    {9, "ad", "WebAD", "false", "bool", "Display ad on the web", T637},
    {10, "subscribe", "SingleModel", "false", "bool", "是否单订阅模式", T639},
    {11, "subscribe", "SubscribePath", "/api/subscribe", "string", "订阅路径", T639},
    {12, "subscribe", "SubscribeDomain", "", "string", "订阅域名", T639},
    {13, "subscribe", "PanDomain", "false", "bool", "是否使用泛域名", T639},
    {14, "verify", "TurnstileSiteKey", "", "string", "TurnstileSiteKey", T639},
    {15, "verify", "TurnstileSecret", "", "string", "TurnstileSecret", T639},
    {16, "verify", "EnableLoginVerify", "false", "bool", "is enable login verify", T639},
    {17, "verify", "EnableRegisterVerify", "false", "bool", "is enable register verify", T639},
    {18, "verify", "EnableResetPasswordVerify", "false", "bool", "is enable reset password verify", T639},
    {19, "server", "NodeSecret", nullptr, "string", "node secret", T640},
    {20, "server", "NodePullInterval", "10", "int", "node pull interval", T640},
    {21, "server", "NodePushInterval", "60", "int", "node push interval", T640},
    {22, "server", "NodeMultiplierConfig", "[]", "string", "node multiplier config", T640},
    {23, "invite", "ForcedInvite", "false", "bool", "Forced invite", T640},
    {24, "invite", "ReferralPercentage", "20", "int", "Referral percentage", T640},
    {25, "invite", "OnlyFirstPurchase", "false", "bool", "Only first purchase", T640},
    {26, "register", "StopRegister", "false", "bool", "is stop register", T640},
    {27, "register", "EnableTrial", "false", "bool", "is enable trial", T640},
    {28, "register", "TrialSubscribe", "", "int", "Trial subscription", T640},
    {29, "register", "TrialTime", "24", "int", "Trial time", T640},
    {30, "register", "TrialTimeUnit", "Hour", "string", "Trial time unit", T640},
    {31, "register", "EnableIpRegisterLimit", "false", "bool", "is enable IP register limit", T640},
    {32, "register", "IpRegisterLimit", "3", "int", "IP Register Limit", T640},
    {33, "register", "IpRegisterLimitDuration", "64", "int", "IP Register Limit Duration (minutes)", T640},
    {34, "currency", "Currency", "USD", "string", "Currency", T641},
    {35, "currency", "CurrencySymbol", "$", "string", "Currency Symbol", T641},
    {36, "currency", "CurrencyUnit", "USD", "string", "Currency Unit", T641},
    {37, "currency", "AccessKey", "", "string", "Exchangerate Access Key", T641},
    {38, "verify_code", "VerifyCodeExpireTime", "300", "int", "Verify code expire time", T641},
    {39, "verify_code", "VerifyCodeLimit", "15", "int", "limits of verify code", T641},
    {40, "verify_code", "VerifyCodeInterval", "60", "int", "Interval of verify code", T641},
    {41, "system", "Version", "0.2.0(02002)", "string", "System Version", T642},
    {42, "subscribe", "UserAgentLimit", "false", "bool", "User Agent Limit", T637},
    {43, "subscribe", "UserAgentList", "", "string", "User Agent List", T637},
    {44, "log", "AutoClear", "true", "bool", "Auto Clear Log", T637},
    {45, "log", "ClearDays", "7", "int", "Clear Days", T637},
    {46, "server", "TrafficReportThreshold", "0", "int", "Traffic report threshold", T637},
    {47, "server", "IPStrategy", "", "string", "IP Strategy", T637},
    {48, "server", "DNS", "", "string", "DNS", T637},
    {49, "server", "Block", "", "string", "Block", T637},
    {50, "server", "Outbound", "", "string", "Proxy Outbound", T637},
    {51, "site", "CustomData", "{\n  \"kr_website_id\": \"\"\n}", "string", "Custom Data", T637,
     "2025-10-14 15:47:19.187"},
    {52, "invite", "WithdrawalMethod", "", "string", "withdrawal method", T637},
    {53, "subscribe", "ShowTutorial", "true", "bool", "Show tutorial section on the user document page", T639},
};

// How many of them version 2 seeds: the rows with ids 1 to kBaselineSettings.
inline constexpr std::size_t kBaselineSettings = 41;

}  // namespace kovrin::testing
