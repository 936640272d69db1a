/*
 * Serves a signed-in user's gateway calls as JSON: user information, rotating coaching tips, and
 * per-user goal and feedback-language preferences. install wraps each handler first in an
 * authentication check and, for body-taking calls, a JSON-object check, so handlers only ever see
 * a known user and a parsed object. Choices live in a hash keyed by user id, while the tip cursor
 * is one value shared by every user. Each handler that alters either of them calls changed(), and
 * saveState and loadState round-trip both through a versioned JSON document. The goal and language
 * tables below are the only catalogue that the checks and answers draw on.
 */
#include "devserver/GatewayService.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace brelta::devserver {
namespace {

// One goal of the catalogue: id is what clients send and what is stored per user, name is the
// label listed beside it.
struct Goal
{
    std::string_view id;
    std::string_view name;
};

struct Language
{
    std::string_view code;
    std::string_view nameInEnglish;
    // False keeps a language in the catalogue's specifications but out of its feedback list, and
    // setLanguage then refuses it; "it" is the one entry so marked.
    bool offeredForFeedback;
};

// Listed in this order under availableGoals in every preferences answer.
constexpr std::array goals{
    Goal{"GOAL_SPEAK_CONCISELY", "Speak concisely"},
    Goal{"GOAL_REDUCE_FILLER_WORDS", "Use fewer filler words"},
    Goal{"GOAL_LISTEN_ACTIVELY", "Listen actively"},
    Goal{"GOAL_ASK_OPEN_QUESTIONS", "Ask open questions"},
    Goal{"GOAL_SPEAK_AT_A_STEADY_PACE", "Speak at a steady pace"},
};

constexpr std::array languages{
    Language{"en", "English", true}, Language{"de", "German", true},   Language{"fr", "French", true},
    Language{"es", "Spanish", true}, Language{"it", "Italian", false},
};

constexpr std::string_view defaultLanguage = "en";

// Handed out round-robin to all callers from m_nextTip, so this table's size is also the range a
// stored cursor must fall in.
constexpr std::array tips{
    "Pause for a second before you answer a hard question.",
    "Ask one open question early in the meeting.",
    "Summarise what you heard before you reply.",
    "Keep your first sentence short and put the point in it.",
    "Let the silence after a question work for you.",
};

// Inclusive upper bound on amount_to_generate; 1 is the lower bound.
constexpr int maxTipsPerRequest = 10;

// Exact, case-sensitive match against the goal ids; "goal_listen_actively" is unknown.
bool isKnownGoal(const std::string &id)
{
    return std::any_of(goals.begin(), goals.end(), [&](const Goal &goal) { return goal.id == id; });
}

// Both conditions must hold, so a listed code with offeredForFeedback false is refused like an
// unknown one.
bool isFeedbackLanguage(const std::string &code)
{
    return std::any_of(languages.begin(), languages.end(),
                       [&](const Language &language) { return language.offeredForFeedback && language.code == code; });
}

// Rebuilt on each call from the constant tables; preferences merges it into its answer.
Json catalogue()
{
    Json availableGoals = Json::array();
    for (const Goal &goal : goals)
        availableGoals.push_back(Json{{"goal", goal.id}, {"humanReadableGoalName", goal.name}});

    Json specifications = Json::array();
    Json feedbackLanguages = Json::array();
    for (const Language &language : languages) {
        specifications.push_back(Json{{"language", language.code}, {"nameInEnglish", language.nameInEnglish}});
        if (language.offeredForFeedback)
            feedbackLanguages.push_back(language.code);
    }
    // The default language appears both inside the language specification and at top level, with
    // the same value.
    return Json{{"globalGoalSpecification", Json{{"availableGoals", availableGoals}}},
                {"globalLanguageSpecification", Json{{"languageSpecifications", specifications},
                                                     {"availableFeebackLanguages", feedbackLanguages},
                                                     {"defaultFeedbackLanguage", defaultLanguage}}},
                {"defaultFeedbackLanguage", defaultLanguage}};
}

} // namespace

void GatewayService::install(RouteTable &routes)
{
    using Method = QHttpServerRequest::Method;
    // Every gateway call needs a signed-in user; the JSON ones also an object body.
    auto signedIn = [this](auto handler) {
        // Authentication runs before any body parsing, so an unsigned request with a malformed
        // body gets the unauthorized answer, not 400.
        return [this, handler](const QHttpServerRequest &request) {
            const auto user = m_auth.authenticate(request);
            return user ? handler(*user, request) : AuthService::unauthorized();
        };
    };
    auto withObject = [](auto handler) {
        return [handler](const User &user, const QHttpServerRequest &request) {
            const auto body = jsonObjectBody(request);
            return body ? handler(user, *body) : errorResponse(400, QStringLiteral("expected a JSON object body"));
        };
    };

    // userInfo ignores the body yet still goes through withObject, so a request without an object
    // body is refused with 400.
    routes.add(userInfoPath, Method::Post,
               signedIn(withObject([this](const User &u, const nlohmann::json &b) { return userInfo(u, b); })));
    routes.add(coachingTipsPath, Method::Post,
               signedIn(withObject([this](const User &, const nlohmann::json &b) { return coachingTips(b); })));
    // A GET carries no body, so only the sign-in check wraps this handler.
    routes.add(preferencesPath, Method::Get,
               signedIn([this](const User &u, const QHttpServerRequest &) { return preferences(u); }));
    routes.add(goalsPath, Method::Put,
               signedIn(withObject([this](const User &u, const nlohmann::json &b) { return setGoals(u, b); })));
    routes.add(languagePath, Method::Put,
               signedIn(withObject([this](const User &u, const nlohmann::json &b) { return setLanguage(u, b); })));
}

// Every user gets the same feature list, in the order setEnabledFeatures received it; only
// identityId depends on the caller.
QHttpServerResponse GatewayService::userInfo(const User &user, const nlohmann::json &)
{
    Json features = Json::array();
    for (const QString &feature : std::as_const(m_enabledFeatures))
        features.push_back(feature.toStdString());
    return jsonResponse(Json{{"userInfo", Json{{"identityId", user.id.toStdString()}, {"enabledFeatures", features}}}});
}

QHttpServerResponse GatewayService::coachingTips(const nlohmann::json &body)
{
    // The count travels as a decimal text, as 64-bit integers do in this API's JSON.
    const auto amount = body.find("amount");
    // A missing or non-object "amount" leaves count empty, which the check below turns into a 400.
    const auto count =
        amount != body.end() && amount->is_object() ? stringMember(*amount, "amount_to_generate") : std::nullopt;
    bool ok = false;
    // toInt reports failure through ok for text such as "" or "3.0", and an absent count never
    // sets ok, so both end in the same 400.
    const int wanted = count ? QString::fromStdString(*count).toInt(&ok) : 0;
    if (!ok || wanted < 1 || wanted > maxTipsPerRequest)
        return errorResponse(
            400,
            QStringLiteral("expected \"amount\": {\"amount_to_generate\": \"1\"} to \"%1\"").arg(maxTipsPerRequest));

    Json generated = Json::array();
    // With five tips, m_nextTip 3 and wanted 4, this yields tips 3, 4, 0, 1 and leaves the cursor
    // at 2 for the next caller.
    for (int i = 0; i < wanted; ++i) {
        generated.push_back(Json{{"tipText", tips[size_t(m_nextTip)]}});
        m_nextTip = (m_nextTip + 1) % int(tips.size());
    }
    // The cursor moved, so the persisted state changed even though no user's choices did.
    changed();
    return jsonResponse(Json{{"generatedCoachingTips", generated}});
}

QHttpServerResponse GatewayService::preferences(const User &user)
{
    // An unknown user gets a default Choices with both fields empty, so the answer is an empty
    // userPreferences object.
    const Choices choices = m_choicesByUserId.value(user.id);
    Json userPreferences = Json::object();
    // An absent field is left out entirely, which tells a client "never chosen" apart from a
    // stored value.
    if (choices.feedbackLanguage)
        userPreferences["languagePreferences"] = Json{{"feedbackLanguage", choices.feedbackLanguage->toStdString()}};
    // A list that was set to empty is still sent, as "goals": [].
    if (choices.goals) {
        Json goalList = Json::array();
        for (const QString &goal : *choices.goals)
            goalList.push_back(goal.toStdString());
        userPreferences["goalPreferences"] = Json{{"goals", goalList}};
    }

    Json answer{{"userPreferences", userPreferences}};
    // Merges the catalogue's top-level keys beside userPreferences; none of them share that name.
    answer.update(catalogue());
    return jsonResponse(answer);
}

QHttpServerResponse GatewayService::setGoals(const User &user, const nlohmann::json &body)
{
    const auto list = body.find("goals");
    if (list == body.end() || !list->is_array())
        return errorResponse(400, QStringLiteral("expected \"goals\": an array of goal identifiers"));
    QStringList chosen;
    // One bad entry rejects the whole request and stores nothing; duplicates are kept in the order
    // sent.
    for (const auto &goal : *list) {
        if (!goal.is_string() || !isKnownGoal(goal.get<std::string>()))
            return errorResponse(400, QStringLiteral("unknown goal %1").arg(QString::fromStdString(goal.dump())));
        chosen.append(QString::fromStdString(goal.get<std::string>()));
    }
    // Replaces the user's previous list wholesale, creating the user's entry on first use; the
    // feedback language is left as it was.
    m_choicesByUserId[user.id].goals = chosen;
    changed();
    return jsonResponse(Json::object());
}

QHttpServerResponse GatewayService::setLanguage(const User &user, const nlohmann::json &body)
{
    const auto preferences = body.find("language_preferences");
    const auto language = preferences != body.end() && preferences->is_object()
                              ? stringMember(*preferences, "feedback_language")
                              : std::nullopt;
    if (!language)
        return errorResponse(400, QStringLiteral("expected \"language_preferences\": {\"feedback_language\": …}"));
    // "it" is listed in the catalogue but still ends here, since only offeredForFeedback languages
    // pass.
    if (!isFeedbackLanguage(*language))
        return errorResponse(
            400, QStringLiteral("%1 is not offered as a feedback language").arg(QString::fromStdString(*language)));
    // Touches only the language, so a goal list set earlier survives.
    m_choicesByUserId[user.id].feedbackLanguage = QString::fromStdString(*language);
    changed();
    return jsonResponse(Json::object());
}

Json GatewayService::saveState() const
{
    Json choices = Json::object();
    for (auto it = m_choicesByUserId.cbegin(); it != m_choicesByUserId.cend(); ++it) {
        Json entry = Json::object();
        // Absent optionals are omitted, and loadState restores an omitted key as absent rather
        // than empty.
        if (it->goals) {
            Json goalList = Json::array();
            for (const QString &goal : *it->goals)
                goalList.push_back(goal.toStdString());
            entry["goals"] = goalList;
        }
        if (it->feedbackLanguage)
            entry["feedbackLanguage"] = it->feedbackLanguage->toStdString();
        choices[it.key().toStdString()] = entry;
    }
    // nextTip is saved so that the round-robin continues where it stopped after a restart.
    return Json{{"version", 1}, {"choicesByUserId", choices}, {"nextTip", m_nextTip}};
}

void GatewayService::loadState(const Json &state)
{
    // Everything is parsed into locals first and assigned at the end, so a throw partway leaves
    // the current choices and cursor untouched.
    checkStoredVersion(state, 1);
    QHash<QString, Choices> loaded;
    const Json &choices = storedMember(state, "choicesByUserId", Json::value_t::object, QStringLiteral("the file"));
    for (const auto &[userId, entry] : choices.items()) {
        if (!entry.is_object())
            throw std::runtime_error("a user's choices are not a JSON object");
        Choices userChoices;
        if (const auto goals = entry.find("goals"); goals != entry.end()) {
            if (!goals->is_array())
                throw std::runtime_error("a user's \"goals\" are not a list");
            // Set before the loop so that a stored empty list comes back as present-but-empty, not
            // absent.
            userChoices.goals = QStringList();
            for (const Json &goal : *goals) {
                if (!goal.is_string())
                    throw std::runtime_error("a user's goal is not a text");
                userChoices.goals->append(QString::fromStdString(goal.get<std::string>()));
            }
        }
        if (entry.contains("feedbackLanguage"))
            userChoices.feedbackLanguage = storedText(entry, "feedbackLanguage", QStringLiteral("a user's choices"));
        loaded.insert(QString::fromStdString(userId), userChoices);
    }
    const auto nextTip = state.find("nextTip");
    // A missing or non-integer nextTip falls back to the first tip rather than failing the load.
    const int tip = nextTip != state.end() && nextTip->is_number_integer() ? nextTip->get<int>() : 0;
    m_choicesByUserId = std::move(loaded);
    // An out-of-range cursor such as 7 with five tips is reset to 0, keeping the tips index in
    // coachingTips within bounds.
    m_nextTip = tip >= 0 && tip < int(tips.size()) ? tip : 0;
}

} // namespace brelta::devserver
