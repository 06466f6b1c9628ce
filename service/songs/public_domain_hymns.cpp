/*
 * Supplies the built-in hymn texts as a fixed table that the HymnCorpus constructor walks once,
 * passing each entry to addSong(). The constructor decodes title and text as UTF-8 and cuts the
 * text at each "\n", so the line breaks written here decide what becomes a row of the index and
 * what a quote is measured against. The title is stored beside each row but not indexed: it is
 * what a match reports, and words that occur only in a title find nothing. Adding a hymn takes
 * just another entry, since neither the loading nor the matching depends on how many there are.
 */
#include "service/songs/hymn_corpus.h"

namespace service {

// Hymn texts of the eighteenth and nineteenth centuries, long in the public domain.
const std::vector<PublicDomainHymn>& publicDomainHymns()
{
    // Adjacent literals join into one string, so each line but the last of a text must end in
    // "\n". Without it two lines become one row, and a full quote of either covers too little of
    // it: "Let angels prostrate fall" is 4 of 4 words on its own, but joined to the five words of
    // the next line it is 4 of 9, about 0.44, under the half that match() asks for. Line length
    // matters for the same reason. The shortest lines here have four words, so the smallest quote
    // that counts, three words, gives 0.75 on them. Punctuation and capitals are free, as the
    // scoring drops them.
    static const std::vector<PublicDomainHymn> hymns {
        {"Amazing Grace",
            "Amazing grace! How sweet the sound\n"
            "That saved a wretch like me!\n"
            "I once was lost, but now am found;\n"
            "Was blind, but now I see.\n"
            "'Twas grace that taught my heart to fear,\n"
            "And grace my fears relieved;\n"
            "How precious did that grace appear\n"
            "The hour I first believed.\n"
            "Through many dangers, toils and snares,\n"
            "I have already come;\n"
            "'Tis grace hath brought me safe thus far,\n"
            "And grace will lead me home."},
        {"Holy, Holy, Holy",
            "Holy, holy, holy! Lord God Almighty!\n"
            "Early in the morning our song shall rise to Thee;\n"
            "Holy, holy, holy, merciful and mighty!\n"
            "God in three Persons, blessed Trinity!\n"
            "Holy, holy, holy! All the saints adore Thee,\n"
            "Casting down their golden crowns around the glassy sea;\n"
            "Cherubim and seraphim falling down before Thee,\n"
            "Which wert, and art, and evermore shalt be."},
        {"Rock of Ages",
            "Rock of Ages, cleft for me,\n"
            "Let me hide myself in Thee;\n"
            "Let the water and the blood,\n"
            "From Thy wounded side which flowed,\n"
            "Be of sin the double cure,\n"
            "Save from wrath and make me pure."},
        {"Come, Thou Fount of Every Blessing",
            "Come, Thou Fount of every blessing,\n"
            "Tune my heart to sing Thy grace;\n"
            "Streams of mercy, never ceasing,\n"
            "Call for songs of loudest praise.\n"
            "Teach me some melodious sonnet,\n"
            "Sung by flaming tongues above;\n"
            "Praise the mount! I'm fixed upon it,\n"
            "Mount of Thy redeeming love."},
        {"O for a Thousand Tongues to Sing",
            "O for a thousand tongues to sing\n"
            "My great Redeemer's praise,\n"
            "The glories of my God and King,\n"
            "The triumphs of His grace!\n"
            "Jesus! the name that charms our fears,\n"
            "That bids our sorrows cease;\n"
            "'Tis music in the sinner's ears,\n"
            "'Tis life, and health, and peace."},
        {"When I Survey the Wondrous Cross",
            "When I survey the wondrous cross\n"
            "On which the Prince of glory died,\n"
            "My richest gain I count but loss,\n"
            "And pour contempt on all my pride.\n"
            "Were the whole realm of nature mine,\n"
            "That were a present far too small;\n"
            "Love so amazing, so divine,\n"
            "Demands my soul, my life, my all."},
        {"Joy to the World",
            "Joy to the world! the Lord is come;\n"
            "Let earth receive her King;\n"
            "Let every heart prepare Him room,\n"
            "And heaven and nature sing.\n"
            "He rules the world with truth and grace,\n"
            "And makes the nations prove\n"
            "The glories of His righteousness,\n"
            "And wonders of His love."},
        {"It Is Well with My Soul",
            "When peace, like a river, attendeth my way,\n"
            "When sorrows like sea billows roll;\n"
            "Whatever my lot, Thou hast taught me to say,\n"
            "It is well, it is well with my soul.\n"
            "It is well with my soul,\n"
            "It is well, it is well with my soul."},
        {"Blessed Assurance",
            "Blessed assurance, Jesus is mine!\n"
            "O what a foretaste of glory divine!\n"
            "Heir of salvation, purchase of God,\n"
            "Born of His Spirit, washed in His blood.\n"
            "This is my story, this is my song,\n"
            "Praising my Saviour all the day long."},
        {"What a Friend We Have in Jesus",
            "What a friend we have in Jesus,\n"
            "All our sins and griefs to bear!\n"
            "What a privilege to carry\n"
            "Everything to God in prayer!\n"
            "O what peace we often forfeit,\n"
            "O what needless pain we bear,\n"
            "All because we do not carry\n"
            "Everything to God in prayer!"},
        {"Abide with Me",
            "Abide with me; fast falls the eventide;\n"
            "The darkness deepens; Lord, with me abide.\n"
            "When other helpers fail and comforts flee,\n"
            "Help of the helpless, O abide with me."},
        {"Nearer, My God, to Thee",
            "Nearer, my God, to Thee, nearer to Thee!\n"
            "E'en though it be a cross that raiseth me;\n"
            "Still all my song shall be,\n"
            "Nearer, my God, to Thee."},
        {"Just As I Am",
            "Just as I am, without one plea,\n"
            "But that Thy blood was shed for me,\n"
            "And that Thou bidd'st me come to Thee,\n"
            "O Lamb of God, I come, I come."},
        {"All Hail the Power of Jesus' Name",
            "All hail the power of Jesus' name!\n"
            "Let angels prostrate fall;\n"
            "Bring forth the royal diadem,\n"
            "And crown Him Lord of all."},
    };
    // The table is built on the first call and kept until the program ends, so the reference stays
    // valid for callers and later calls return the same object. The initialisation of a local
    // static also runs just once when several threads make the first call together. Entries hold
    // plain pointers to string literals, which live as long as the program; text built at run time
    // would need an owner of its own.
    return hymns;
}

} // namespace service
