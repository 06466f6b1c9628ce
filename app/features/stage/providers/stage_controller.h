#pragma once

#include "features/stage/models/stage_state.h"
#include "platform/state/notifier.h"

class Ref;

// The one holder of what is in preview and on the outputs. Verses, words, Strong's pages,
// pictures, videos, song chunks and note blocks all present through it, so a side never shows
// two things and no content needs to know which other content it displaces. Readers of what is
// on screen read this holder (its state, or listen to it); no other holder keeps a copy.
//
// Every change of a side's content goes through the rule in stage_state.h (Stage::presented,
// Stage::cleared, Stage::withdrawn), with two exceptions, which may leave a side holding two
// contents: replaceLive takes the live side as a followed device sent it (that device's stage
// applied the rule), and placeNote lets the notes editor show the block under its cursor in
// preview while the operator types, without taking the preview from what is staged there.
class StageController : public Notifier<StageState> {
    Q_OBJECT
public:
    explicit StageController(Ref& ref);

    void present(StageSide side, const StageContent& content);
    // The same content in preview and live, as one change.
    void presentOnBoth(const StageContent& content);
    // Empties the side; the live background stays.
    void clear(StageSide side);
    // The side's content of that kind leaves, with nothing in its place (Stage::withdrawn).
    void withdraw(StageSide side, StageSlot slot);
    // The note slot filled and nothing else touched (one of the two exceptions above).
    void placeNote(StageSide side, const NoteDisplay& note);
    // Withdraws the verse, word, Strong's, picture and video of both sides, their pages back at
    // 0 and the live background back at live, as a signed-out reader starts; songs and notes
    // stay.
    void clearScripture();

    // Pages only: what the side shows stays.
    void setWordPage(StageSide side, int page);
    void setStrongsPage(StageSide side, int page);
    // Choosing clear also drops the live picture.
    void setLiveBg(LiveBg value);
    // The live side as another device sent it: its verse, word, Strong's and picture slots and
    // the background, a live video kept; no song or note of ours stays.
    void replaceLive(const StageSlots& received, LiveBg liveBg);
};

// Created on first use and kept for the whole run.
extern const NotifierProvider<StageController> stageControllerProvider;
