// Public overlay states for the page tests: a ten-seat game as the program publishes it.

const ROSTER = [
    { name: "Алексей «Тень» Воронцов-Вельяминов", role: "civilian", fouls: 1 },
    { name: "Марина", role: "sheriff", speaking: true, avatar: 1 },
    { name: "Dmitry_K", role: "mafia" },
    { name: "Снежная Королева", role: "civilian", nominated: ["2", "Марина"], avatar: 2 },
    { name: "Игорь", role: "civilian", dead: "killed" },
    { name: "Ника", role: "don", fouls: 3, avatar: 3 },
    { name: "Константин Константинопольский", role: "civilian" },
    { name: "Оля", role: "mafia", nominates: 4 },
    { name: "Граф", role: "civilian", dead: "vote", fouls: 2 },
    { name: "Ёжик в тумане", role: "civilian", fouls: 4 },
];

export const DESIGN = {
    accent: "#80edc3",
    cardBackground: "#101b2b",
    title: "Клуб «Полночь» · Финал сезона",
    showRoleIcons: true,
};

// avatarBase: address of a folder that holds "test-avatar-N.svg", or null for no avatars.
export function gameState({ rolesVisible = false, leakRoles = false, avatarBase = null, phase = "dayDiscussion", extra = {} } = {}) {
    return {
        design: { ...DESIGN },
        logoUrl: null,
        nightMode: "closed",
        players: ROSTER.map((entry, i) => ({
            seatNumber: i + 1,
            snapshotPlayerId: `p-${i + 1}`,
            displayName: entry.name,
            avatarUrl: avatarBase && entry.avatar ? `${avatarBase}/test-avatar-${entry.avatar}.svg` : null,
            role: rolesVisible || leakRoles ? entry.role : null,
            isAlive: !entry.dead,
            fouls: entry.fouls || 0,
            isSpeaking: entry.speaking === true,
            isNominated: Boolean(entry.nominated),
            nominatedBy: entry.nominated || [],
            nominatedSeat: entry.nominates || null,
            exitReason: entry.dead || null,
        })),
        rolesVisible,
        phase,
        presentationRevision: 3,
        gameId: 4711,
        version: 42,
        synthetic: false,
        stale: false,
        connectionLost: false,
        ...extra,
    };
}

export function waitingState(design = { ...DESIGN }) {
    return {
        gameId: "waiting",
        version: 0,
        phase: "Waiting",
        stale: false,
        synthetic: false,
        rolesVisible: false,
        players: [],
        design,
        logoUrl: null,
    };
}

// What the program publishes when the link to the judge is lost (the contact-lost state).
export function contactLostState(options) {
    const state = gameState(options);
    state.stale = true;
    state.connectionLost = true;
    for (const player of state.players) {
        player.isSpeaking = false;
        player.isNominated = false;
        player.nominatedBy = [];
    }
    return state;
}

export const ROLE_WORDS = ["Мирный", "Мафия", "Дон", "Шериф", "civilian", "mafia", "sheriff", "role-color"];
