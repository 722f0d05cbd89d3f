#!/usr/bin/env python3
"""Writes the readable sources of the sample issue and the sample bases.

The JSON files beside this script are what the build turns into flat tables
with mtitool; this script only (re)writes them and is kept for whoever wants
to change the sample. It is deterministic: the same run gives the same files.
"""
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
R = random.Random(122009)

# Day numbers (days since 30 December 1899).
DEC_2009 = 40148  # 1 December 2009

PC_GAMES = """Quake|Quake 1.06|Quake III Arena|Doom 3|Half-Life 2|Half-Life 2: Episode Two|Halo: Combat Evolved|
Hallowed Ground|Crysis|Crysis Warhead|Far Cry 2|BioShock|S.T.A.L.K.E.R.: Shadow of Chernobyl|S.T.A.L.K.E.R.: Clear Sky|
Call of Duty 4: Modern Warfare|Call of Duty: World at War|Medal of Honor: Airborne|Battlefield 2|Battlefield 1943|
The Elder Scrolls IV: Oblivion|Fallout 3|Dragon Age: Origins|Mass Effect|The Witcher|Gothic 3|Risen|Drakensang|
Sacred 2: Fallen Angel|Titan Quest|Diablo II|Torchlight|Neverwinter Nights 2|Baldur's Gate II|Anno 1404|
Die Siedler: Aufstieg eines Königreichs|Age of Empires III|Empire: Total War|Rome: Total War|Command & Conquer 3|
Red Alert 3|StarCraft|Warcraft III|World in Conflict|Company of Heroes|Dawn of War II|Rise of Nations|
Tropico 3|SimCity Societies|Die Sims 3|RollerCoaster Tycoon 3|Zoo Tycoon 2|Railroad Tycoon 3|Need for Speed: Shift|
Need for Speed: Undercover|Colin McRae: DiRT 2|GTR 2|Trackmania United|Burnout Paradise|GTA: San Andreas|GTA IV|
Mafia|Saints Row 2|Prototype|Assassin's Creed|Prince of Persia|Tomb Raider: Underworld|Mirror's Edge|Dead Space|
Left 4 Dead|Left 4 Dead 2|Borderlands|Wolfenstein|Painkiller|Serious Sam 2|F.E.A.R. 2|Max Payne 2|Splinter Cell: Double Agent|
Hitman: Blood Money|Batman: Arkham Asylum|X-Men Origins: Wolverine|Street Fighter IV|Trine|World of Goo|Braid|
Plants vs. Zombies|Peggle|Machinarium|The Longest Journey|Sam & Max: Season One|Monkey Island: Tales|Runaway 2|
Penumbra: Black Plague|Amnesia|Overlord II|Dungeon Keeper 2|Spore|Civilization IV|Heroes of Might and Magic V|
King's Bounty: The Legend|Silent Hunter 4|Microsoft Flight Simulator X|Operation Flashpoint: Dragon Rising|ArmA II|
FIFA 10|Pro Evolution Soccer 2010|NBA 2K10|Tony Hawk's Underground 2|Halo 2|half-life: opposing force"""

CONSOLE_GAMES = [
    ("Halo 3", "X.Box 360"), ("Halo 3: ODST", "X.Box 360"), ("Gears of War 2", "X.Box 360"),
    ("Forza Motorsport 3", "X.Box 360"), ("Fable II", "X.Box 360"), ("Mass Effect", "X.Box 360"),
    ("Left 4 Dead 2", "X.Box 360"), ("Borderlands", "X.Box 360"), ("Call of Duty: Modern Warfare 2", "X.Box 360"),
    ("Call of Duty: Modern Warfare 2", "Playstation 3"), ("Uncharted 2: Among Thieves", "Playstation 3"),
    ("Killzone 2", "Playstation 3"), ("LittleBigPlanet", "Playstation 3"), ("Resistance 2", "Playstation 3"),
    ("inFamous", "Playstation 3"), ("Ratchet & Clank: A Crack in Time", "Playstation 3"),
    ("Batman: Arkham Asylum", "Playstation 3"), ("Batman: Arkham Asylum", "X.Box 360"),
    ("Grand Theft Auto IV", "Playstation 3"), ("Grand Theft Auto IV", "X.Box 360"),
    ("Metal Gear Solid 4", "Playstation 3"), ("Gran Turismo 5 Prologue", "Playstation 3"),
    ("Demon's Souls", "Playstation 3"), ("Street Fighter IV", "Playstation 3"), ("Tekken 6", "Playstation 3"),
    ("Grand Theft Auto: San Andreas", "Playstation 2"), ("Grand Theft Auto: Vice City", "Playstation 2"),
    ("Final Fantasy XII", "Playstation 2"), ("Kingdom Hearts II", "Playstation 2"), ("God of War II", "Playstation 2"),
    ("Shadow of the Colossus", "Playstation 2"), ("Okami", "Playstation 2"), ("Ratchet & Clank 3", "Playstation 2"),
    ("Jak 3", "Playstation 2"), ("Sly 3", "Playstation 2"), ("Tony Hawk's Pro Skater 4", "Playstation 2"),
    ("Metal Gear Solid", "Playstation"), ("Final Fantasy VII", "Playstation"), ("Crash Bandicoot 3", "Playstation"),
    ("Spyro the Dragon", "Playstation"), ("Tomb Raider II", "Playstation"), ("Resident Evil 2", "Playstation"),
    ("Gran Turismo 2", "Playstation"), ("Tekken 3", "Playstation"), ("Silent Hill", "Playstation"),
    ("Castlevania: Symphony of the Night", "Playstation"),
    ("Super Mario Galaxy", "Wii"), ("The Legend of Zelda: Twilight Princess", "Wii"), ("Mario Kart Wii", "Wii"),
    ("Super Smash Bros. Brawl", "Wii"), ("New Super Mario Bros. Wii", "Wii"), ("Metroid Prime 3", "Wii"),
    ("Wii Sports Resort", "Wii"), ("Punch-Out!!", "Wii"), ("No More Heroes", "Wii"), ("Okami", "Wii"),
    ("Super Mario Sunshine", "GameCube"), ("The Legend of Zelda: The Wind Waker", "GameCube"),
    ("Metroid Prime", "GameCube"), ("Resident Evil 4", "GameCube"), ("F-Zero GX", "GameCube"),
    ("Pikmin 2", "GameCube"), ("Paper Mario: The Thousand-Year Door", "GameCube"),
    ("New Super Mario Bros.", "Nintendo DS"), ("Mario Kart DS", "Nintendo DS"),
    ("Pok\u00e9mon Platinum", "Nintendo DS"), ("The Legend of Zelda: Spirit Tracks", "Nintendo DS"),
    ("Professor Layton", "Nintendo DS"), ("Grand Theft Auto: Chinatown Wars", "Nintendo DS"),
    ("Castlevania: Order of Ecclesia", "Nintendo DS"),
    ("God of War: Chains of Olympus", "PSP"), ("Monster Hunter Freedom Unite", "PSP"),
    ("Crisis Core: Final Fantasy VII", "PSP"), ("Patapon 2", "PSP"), ("LocoRoco 2", "PSP"),
    ("Grand Theft Auto: Liberty City Stories", "PSP"), ("Daxter", "PSP"),
    ("Halo 2", "X.Box"), ("Fable", "X.Box"), ("Ninja Gaiden Black", "X.Box"), ("Star Wars: Knights of the Old Republic", "X.Box"),
    ("Jade Empire", "X.Box"), ("Splinter Cell: Chaos Theory", "X.Box"), ("Burnout 3: Takedown", "X.Box"),
    ("Pok\u00e9mon Gold", "Game Boy Color"), ("The Legend of Zelda: Minish Cap", "Game Boy Advance"),
    ("Golden Sun", "Game Boy Advance"), ("Advance Wars", "Game Boy Advance"), ("Metroid Fusion", "Game Boy Advance"),
    ("Super Mario 64", "Nintendo 64"), ("GoldenEye 007", "Nintendo 64"), ("The Legend of Zelda: Ocarina of Time", "Nintendo 64"),
    ("Banjo-Kazooie", "Nintendo 64"), ("Sonic Adventure", "Dreamcast"), ("Shenmue", "Dreamcast"),
    ("Soulcalibur", "Dreamcast"), ("Crazy Taxi", "Dreamcast"),
]

KINDS = ["Cheats", "Tips", "Action Replay Codes", "Unlockables", "Easter Eggs", "Codes"]

SUBJECTS = ["the guard", "the second boss", "your squad", "the sniper on the roof", "the merchant", "the final door",
            "the hidden switch", "the supply crate", "the tank", "the blue key card", "the helicopter", "the bridge"]
VERBS = ["wait behind", "run past", "destroy", "talk to", "jump over", "circle around", "shoot", "search",
         "follow", "climb onto", "sneak past", "throw a grenade at"]
PLACES = ["in the warehouse", "near the river", "on the upper deck", "at the checkpoint", "behind the church",
          "in the sewers", "on the rooftop", "inside the bunker", "at the train station", "in the old mine"]
TIPS = ["Save often, the next part is hard.", "Ammunition is scarce here, use the knife.",
        "Health packs respawn after a short while.", "The secret room holds a better weapon.",
        "Stay in cover until the patrol has passed.", "Use the map to find the shortest way.",
        "The boss is weak against fire.", "You can skip this fight entirely.",
        "Collect every coin for a bonus at the end.", "Listen for the alarm before you move on."]
EFFECTS = ["God mode", "Infinite ammo", "All weapons", "Full health", "Walk through walls", "Invisible to enemies",
           "Unlock all levels", "10,000 gold", "Maximum skill points", "Skip the current mission",
           "Fly mode", "All vehicles", "Big head mode", "Slow motion", "Show the whole map", "All characters"]


def sentence():
    return "%s %s %s. %s" % (R.choice(["First", "Then", "Now", "Next", "After that", "Carefully"]),
                             R.choice(VERBS), R.choice(SUBJECTS) + " " + R.choice(PLACES), R.choice(TIPS))


def paragraph(k):
    return " ".join(sentence() for _ in range(k))


PC_CODES = ["god", "noclip", "giveall", "fly", "notarget", "iddqd", "idkfa", "impulse 9", "give health",
            "sv_cheats 1", "r_fullbright 1", "showmethemoney", "greedisgood 10000", "whosyourdaddy",
            "killall", "unlockall", "tgm", "tcl", "player.additem f 1000", "toggleconsole"]

PADS = ["Up", "Down", "Left", "Right", "X", "Y", "A", "B", "L1", "R1", "L2", "R2", "Triangle", "Circle", "Square"]


def pc_cheat_text(title, i):
    lines = ["Cheats for " + title, ""]
    if i % 3 == 0:
        lines.append("Press the ~ key during the game to open the console, then type:")
    else:
        lines.append("Start the game with the parameter -console and enter these codes:")
    lines.append("")
    for code, eff in zip(R.sample(PC_CODES, R.randint(3, 7)), R.sample(EFFECTS, 7)):
        lines.append("  %-22s %s" % (code, eff))
    if i % 7 == 0:
        lines.append("")
        lines.append(paragraph(4))
    return "\r\n".join(lines)


def rtf_escape(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch in "\\{}":
            out.append("\\" + ch)
        elif o < 128:
            out.append(ch)
        else:
            b = ch.encode("cp1252")[0]
            out.append("\\'%02x" % b)
    return "".join(out)


def rtf_text(title, body_lines):
    head = r"{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fmodern Courier New;}{\f1\fswiss Arial;}}"
    head += r"{\colortbl ;\red0\green0\blue128;\red128\green0\blue0;}"
    parts = [head, r"\viewkind4\uc1\pard\f1\fs20\cf1\b " + rtf_escape(title) + r"\b0\cf0\par\par\f0\fs16 "]
    for ln in body_lines:
        if ln.startswith("* "):
            parts.append(r"\b " + rtf_escape(ln[2:]) + r"\b0\par ")
        elif ln.startswith("_ "):
            parts.append(r"\i " + rtf_escape(ln[2:]) + r"\i0\par ")
        else:
            parts.append(rtf_escape(ln) + r"\par ")
    parts.append("}")
    return "".join(parts)


def walk_text(title, i):
    chapters = R.randint(3, 12) if i % 10 else 30  # every tenth one long enough to scroll far
    lines = []
    for c in range(1, chapters + 1):
        lines.append("* Chapter %d: %s" % (c, R.choice(PLACES).split(" ", 1)[1].capitalize()))
        lines.append(paragraph(R.randint(2, 5)))
        if c % 3 == 0:
            lines.append("_ Tip: " + sentence())
        lines.append("")
    if i % 2 == 0:
        return rtf_text("Walkthrough: " + title, lines)
    return "Walkthrough: " + title + "\r\n\r\n" + "\r\n".join(l.lstrip("*_ ") for l in lines)


def console_text(title, system, kind, i):
    lines = ["%s - %s (%s)" % (title, kind, system), ""]
    for _ in range(R.randint(2, 6)):
        seq = ", ".join(R.choice(PADS) for _ in range(R.randint(4, 9)))
        lines.append("%s: %s" % (R.choice(EFFECTS), seq))
    if i % 4 == 1:
        return rtf_text(title + " (" + system + ")", ["* " + kind] + lines[2:])
    return "\r\n".join(lines)


def day(d):
    return float(d)


def issue_fields(console):
    f = [{"name": "Titel", "type": "S", "size": 81}]
    if console:
        f.append({"name": "System", "type": "S", "size": 31})
    f += [{"name": "Text", "type": "M"}, {"name": "Date", "type": "D"}]
    if console:
        f.append({"name": "art", "type": "S", "size": 31})
    f.append({"name": "Seite", "type": "I"})
    return f


def write(path, desc):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(desc, fh, ensure_ascii=False, indent=1)
        fh.write("\n")


def main():
    pc = [t.strip() for t in PC_GAMES.replace("\n", "").split("|") if t.strip()]
    pc = list(dict.fromkeys(pc))[:104]
    news = []
    for i, t in enumerate(pc):
        news.append({"Titel": t, "Text": pc_cheat_text(t, i) if i % 5 else rtf_text(t, [
            "* Cheats", "Open the console with ~ and type:", ""] + ["  " + c for c in R.sample(PC_CODES, 4)] + [
            "", "_ Tested with the European version 1.1, caf\u00e9 edition."]),
            "Date": day(DEC_2009 + R.randint(0, 20)), "Seite": 10 + i // 4})
    idx = [{"name": "Primary", "fields": ["Titel"], "options": 1},
           {"name": "TitelCI", "fields": ["Titel"], "case_insensitive": True}]
    write(os.path.join(HERE, "issue", "News.json"),
          {"version": 5.0, "memo_block_size": 512, "fields": issue_fields(False), "indexes": idx, "records": news})

    walk_titles = list(pc)
    extra = ["Anno 1701", "Gothic 2", "Stronghold Crusader", "Dark Messiah", "Jagged Alliance 2", "Thief: Deadly Shadows",
             "Deus Ex", "System Shock 2", "Fahrenheit", "Syberia II", "Broken Sword 4", "Grim Fandango",
             "Myst IV", "Outcast", "Vampire: Bloodlines", "Planescape: Torment", "Arcanum", "Divine Divinity"]
    walk_titles = (walk_titles + extra)[:120]
    walks = [{"Titel": t, "Text": walk_text(t, i), "Date": day(DEC_2009 + R.randint(0, 20)), "Seite": 40 + i // 3}
             for i, t in enumerate(walk_titles)]
    write(os.path.join(HERE, "issue", "walks.json"),
          {"version": 5.0, "memo_block_size": 512, "fields": issue_fields(False), "indexes": idx, "records": walks})

    kons = []
    for i, (t, s) in enumerate(CONSOLE_GAMES[:100]):
        kind = KINDS[i % len(KINDS)]
        kons.append({"Titel": t, "System": s, "Text": console_text(t, s, kind, i), "Date": day(DEC_2009 + R.randint(0, 20)),
                     "art": kind, "Seite": 70 + i // 4})
    kidx = [{"name": "Primary", "fields": ["Titel", "System"], "options": 1},
            {"name": "TitelCI", "fields": ["Titel"], "case_insensitive": True}]
    write(os.path.join(HERE, "issue", "kons.json"),
          {"version": 5.0, "memo_block_size": 512, "fields": issue_fields(True), "indexes": kidx, "records": kons})

    # ---- sample bases -------------------------------------------------
    # Base entries: a few hundred each. Some share titles with the issue: older (updated by the run),
    # newer (left alone), the same date (left alone), another letter case (appended), console titles
    # under another system (appended).
    base_pc_titles = ["Base Game %03d" % n for n in range(1, 241)]
    filler = [
        "Unreal Tournament 2004", "Quake 4", "Return to Castle Wolfenstein", "Soldier of Fortune II", "Serious Sam",
        "No One Lives Forever 2", "Jedi Knight II", "Morrowind", "Gothic", "Gothic 2", "Sacred", "Dungeon Siege",
        "Age of Mythology", "Cossacks", "Stronghold", "Tropico", "Black & White", "Colin McRae Rally 2005",
    ]

    def base_name(n):
        return filler[n] if n < len(filler) else base_pc_titles[n]

    def shared_pc(n_old, n_new, n_same, n_case):
        out = []
        pool = list(news)
        R.shuffle(pool)
        k = 0
        for kind, count in (("old", n_old), ("new", n_new), ("same", n_same), ("case", n_case)):
            for _ in range(count):
                e = pool[k]
                k += 1
                if kind == "old":
                    out.append((e["Titel"], e["Date"] - R.randint(30, 900)))
                elif kind == "new":
                    out.append((e["Titel"], e["Date"] + R.randint(1, 60)))
                elif kind == "same":
                    out.append((e["Titel"], e["Date"]))
                else:
                    out.append((e["Titel"].upper(), e["Date"] - 100))
        return out

    def sfield(name, size):
        return {"name": name, "type": "S", "size": size}

    base_dir = os.path.join(HERE, "bases")

    # 2001 v4.0: cheat.mti and new.mti.
    cheat01 = []
    for n in range(200):
        cheat01.append({"Titel": base_name(n), "Text": "Old cheats for " + base_name(n) + ".\r\n" + paragraph(2),
                        "Date": day(36900 + n * 3), "Flag": "1" if n % 9 else "2"})
    for t, d in shared_pc(25, 8, 5, 4):
        cheat01.append({"Titel": t, "Text": "Earlier version: " + paragraph(1), "Date": d, "Flag": "1"})
    write(os.path.join(base_dir, "2001", "cheat.json"), {
        "version": 4.0, "memo_block_size": 512,
        "fields": [{"name": "Nr", "type": "A"}, sfield("Titel", 81), {"name": "Text", "type": "M"},
                   {"name": "Date", "type": "D"}, sfield("Flag", 2)],
        "indexes": [{"name": "Primary", "fields": ["Nr"], "options": 1}, {"name": "Titel", "fields": ["Titel"], "options": 0}],
        "records": cheat01})
    write(os.path.join(base_dir, "2001", "new.json"), {
        "version": 4.0, "memo_block_size": 512,
        "fields": [{"name": "Nr", "type": "A"}, sfield("Titel", 81), {"name": "Text", "type": "M"}],
        "indexes": [{"name": "Primary", "fields": ["Nr"], "options": 1}],
        "records": [{"Titel": base_name(n), "Text": "New in the last issue: " + base_name(n)} for n in range(30)]})

    def flags():
        return {"NoteFlag": "No", "FileFlag": "No", "Graphicflag": "No", "wieoft": R.randint(0, 12)}

    for ver, v2 in (("2002v1", False), ("2002v2", True)):
        cheat = []
        for n in range(220):
            r = {"Titel": base_name(n), "Text": "Cheats: " + paragraph(2), "Date": day(37300 + n * 4),
                 "Flag": "1"}
            r.update(flags())
            if n % 11 == 0:
                r["UDate"] = day(37300 + n * 4 + 50)
            if v2:
                r["FDate"] = r["Date"]
                r["favorit"] = 0
                r["rate"] = R.randint(0, 5)
            cheat.append(r)
        shared = shared_pc(30, 10, 5, 4)
        # One found entry whose UDate equals the issue date: left alone although its Date is older.
        t0, d0 = shared[0]
        issue_date = next(e["Date"] for e in news if e["Titel"] == t0)
        for j, (t, d) in enumerate(shared):
            r = {"Titel": t, "Text": "Earlier cheats: " + paragraph(1), "Date": d, "Flag": "1"}
            r.update(flags())
            if j == 0:
                r["UDate"] = issue_date
            if v2:
                r["FDate"] = d
                r["favorit"] = 0
                r["rate"] = 0
            cheat.append(r)
        cfields = [{"name": "Nr", "type": "A"}, sfield("Titel", 81), {"name": "Text", "type": "M"},
                   {"name": "Date", "type": "D"}, {"name": "UDate", "type": "D"}]
        if v2:
            cfields += [{"name": "FDate", "type": "F"}, {"name": "FUDate", "type": "F"}]
        cfields += [sfield("Flag", 2), sfield("NoteFlag", 4), sfield("FileFlag", 4), sfield("Graphicflag", 4),
                    {"name": "wieoft", "type": "I"}]
        if v2:
            cfields += [{"name": "favorit", "type": "I"}, {"name": "rate", "type": "I"}]
        tidx = [{"name": "Primary", "fields": ["Nr"], "options": 1}, {"name": "Titel", "fields": ["Titel"], "options": 0}]
        write(os.path.join(base_dir, ver, "cheat.json"),
              {"version": 5.0, "memo_block_size": 512, "fields": cfields, "indexes": tidx, "records": cheat})

        walk = []
        for n in range(150):
            r = {"Titel": base_name(n), "Text": "Solution: " + paragraph(3)}
            r.update(flags())
            if v2:
                r["Date"] = day(37500 + n * 5)
                r["favorit"] = 0
            walk.append(r)
        for j, e in enumerate(walks[:40]):
            r = {"Titel": e["Titel"] if j % 8 else e["Titel"].lower(), "Text": "Old solution: " + paragraph(1)}
            r.update(flags())
            if v2:
                r["Date"] = e["Date"] + (30 if j % 5 == 0 else -200)
                r["favorit"] = 0
            walk.append(r)
        wfields = [{"name": "Nr", "type": "A"}, sfield("Titel", 81), {"name": "Text", "type": "M"}]
        if v2:
            wfields.append({"name": "Date", "type": "D"})
        wfields += [sfield("NoteFlag", 4), sfield("FileFlag", 4), sfield("Graphicflag", 4), {"name": "wieoft", "type": "I"}]
        if v2:
            wfields.append({"name": "favorit", "type": "I"})
        write(os.path.join(base_dir, ver, "walk.json"),
              {"version": 5.0, "memo_block_size": 512, "fields": wfields, "indexes": tidx, "records": walk})

        kon = []
        systems = ["Playstation", "Playstation 2", "X.Box", "GameCube", "Nintendo 64", "Dreamcast"]
        for n in range(180):
            r = {"Titel": "Console Classic %03d" % (n + 1), "System": systems[n % len(systems)],
                 "Text": "Codes: " + paragraph(1), "art": KINDS[n % len(KINDS)], "Date": day(37200 + n * 3)}
            r.update(flags())
            if v2:
                r["FDate"] = r["Date"]
                r["favorit"] = 0
                r["rate"] = 0
            kon.append(r)
        for j, e in enumerate(kons[:45]):
            other = j % 6 == 0
            r = {"Titel": e["Titel"], "System": ("Playstation" if e["System"] != "Playstation" else "Wii") if other else e["System"],
                 "Text": "Old codes: " + paragraph(1), "art": e["art"],
                 "Date": e["Date"] + (20 if j % 7 == 0 else (0 if j % 7 == 1 else -150))}
            r.update(flags())
            if v2:
                r["FDate"] = r["Date"]
                r["favorit"] = 0
                r["rate"] = 0
                if j % 9 == 2:
                    r["UDate"] = e["Date"]
            kon.append(r)
        kfields = [{"name": "Nr", "type": "A"}, sfield("Titel", 81), sfield("System", 31), {"name": "Text", "type": "M"},
                   sfield("art", 31), {"name": "Date", "type": "D"}]
        kfields += [{"name": "UDate", "type": "D"}, {"name": "FDate", "type": "F"}, {"name": "FUDate", "type": "F"}] if v2 else [{"name": "EDate", "type": "D"}]
        kfields += [sfield("NoteFlag", 4), sfield("FileFlag", 4), sfield("Graphicflag", 4), {"name": "wieoft", "type": "I"}]
        if v2:
            kfields += [{"name": "favorit", "type": "I"}, {"name": "rate", "type": "I"}]
        kidx2 = [{"name": "Primary", "fields": ["Nr"], "options": 1},
                 {"name": "TitelSystem", "fields": ["Titel", "System"], "options": 0}]
        write(os.path.join(base_dir, ver, "konsole.json"),
              {"version": 5.0, "memo_block_size": 512, "fields": kfields, "indexes": kidx2, "records": kon})

    # ---- container bases 2004 and 2009 ------------------------------------
    # One description each for vaulttool build: the four tables with the fields the
    # update writes, password "470215836", BLOB compression mode 1. Entries share
    # titles with the issue in the ways the update's rules tell apart.
    for ver, date_type in (("2004", "float"), ("2009", "datetime")):
        write(os.path.join(base_dir, ver, "tipstrove.json"),
              container_base(ver, date_type, news, walks, kons, base_name))


def container_base(ver, date_type, news, walks, kons, base_name):
    def fields(console):
        f = [{"name": "Nr", "type": "autoinc"}, {"name": "Titel", "type": "string", "size": 80}]
        if console:
            f.append({"name": "System", "type": "string", "size": 30})
        f.append({"name": "Text", "type": "memo"})
        if console:
            f.append({"name": "art", "type": "string", "size": 30})
        f += [{"name": n, "type": date_type} for n in ("ADate", "UDate", "AponDate", "UponDate")]
        if console:
            f += [{"name": "Datum", "type": "datetime"}, {"name": "Datumup", "type": "datetime"}]
        f.append({"name": "Flag", "type": "integer"})
        f += [{"name": n, "type": "string", "size": 3} for n in ("NoteFlag", "FileFlag", "FileFlag1", "Graphicflag")]
        f += [{"name": n, "type": "integer"} for n in ("wieoft", "favorit", "rate", "Seite")]
        return f

    def entry(title, text, adate, udate=None, **more):
        r = {"Titel": title, "Text": text, "ADate": adate, "Flag": 1, "NoteFlag": "No", "FileFlag": "No",
             "FileFlag1": "No", "Graphicflag": "No", "wieoft": R.randint(0, 20), "favorit": R.randint(0, 1),
             "rate": R.randint(0, 5), "Seite": R.randint(1, 120)}
        if udate is not None:
            r["UDate"] = udate
        r.update(more)
        return r

    base = 37900 if ver == "2004" else 39400
    cheat = [entry(base_name(n), "Cheats: " + paragraph(2), day(base + n * 2)) for n in range(220)]
    pool = list(news)
    R.shuffle(pool)
    for j, e in enumerate(pool[:48]):
        d = e["Date"]
        kind = j % 6
        if kind == 0:    # older, never updated: overwritten
            cheat.append(entry(e["Titel"], "Earlier cheats: " + paragraph(1), d - R.randint(30, 600)))
        elif kind == 1:  # newer in the base: left alone
            cheat.append(entry(e["Titel"], "Newer cheats: " + paragraph(1), d + R.randint(1, 30)))
        elif kind == 2:  # the same date: left alone
            cheat.append(entry(e["Titel"], "Same day: " + paragraph(1), d))
        elif kind == 3:  # updated later than the issue already: left alone although older
            cheat.append(entry(e["Titel"], "Updated since: " + paragraph(1), d - 200, d + 3))
        elif kind == 4:  # updated before the issue: overwritten
            cheat.append(entry(e["Titel"], "Updated before: " + paragraph(1), d - 300, d - 20))
        else:            # another letter case: a new entry in 2004's update run, found by 2009
            cheat.append(entry(e["Titel"].upper(), "Upper case: " + paragraph(1), d - 100))

    walk = [entry(base_name(n), "Solution: " + paragraph(3), day(base + 10 + n * 3)) for n in range(150)]
    for j, e in enumerate(walks[:40]):
        d = e["Date"]
        kind = j % 4
        if kind == 0:
            walk.append(entry(e["Titel"], "Old solution: " + paragraph(1), d - 150))
        elif kind == 1:  # no UDate test for walkthroughs: overwritten, its UDate goes back
            walk.append(entry(e["Titel"], "Old solution, updated since: " + paragraph(1), d - 150, d + 5))
        elif kind == 2:
            walk.append(entry(e["Titel"], "Newer solution: " + paragraph(1), d + 10))
        else:
            walk.append(entry(e["Titel"].lower(), "Lower case: " + paragraph(1), d - 150))

    systems = ["Playstation 1", "Playstation 2", "X.Box", "GameCube", "Nintendo 64", "Dreamcast"]
    konsole = []
    for n in range(180):
        d = day(base + n * 2)
        konsole.append(entry("Console Classic %03d" % (n + 1), "Codes: " + paragraph(1), d,
                             System=systems[n % len(systems)], art=KINDS[n % len(KINDS)], Datum=d))
    for j, e in enumerate(kons[:60]):
        d = e["Date"]
        system = {"Playstation": "Playstation 1", "X.Box 360": "XBox 360"}.get(e["System"], e["System"])
        if j % 5 == 4:   # the same title under another system: a new entry
            system = "Wii" if e["System"] != "Wii" else "GameCube"
        udate = d + 2 if j % 7 == 3 else None
        konsole.append(entry(e["Titel"], "Old codes: " + paragraph(1), d - (40 if j % 3 else -5), udate,
                             System=system, art=e["art"], Datum=d - 40))

    update = [{"Issue": "Tipstrove 10/2009", "Ok": "Yes"}, {"Issue": "Tipstrove 11/2009", "Ok": "Yes"}]

    def table(name, console, records, indexes):
        return {"name": name, "fields": fields(console), "indexes": indexes, "blob_compression": 1,
                "records": records}

    title_idx = [{"name": "Titel", "fields": ["Titel"]},
                 {"name": "TitelCI", "fields": ["Titel"], "case_insensitive": True}]
    kons_idx = [{"name": "TitelSystem", "fields": ["Titel", "System"]},
                {"name": "TitelSystemCI", "fields": ["Titel", "System"], "case_insensitive": True}]
    return {"password": "470215836", "file_mode": "normal", "tables": [
        table("cheat", False, cheat, title_idx),
        table("walk", False, walk, title_idx),
        table("konsole", True, konsole, kons_idx),
        {"name": "update", "fields": [{"name": "Nr", "type": "autoinc"}, {"name": "Issue", "type": "string", "size": 40},
                                      {"name": "Ok", "type": "string", "size": 3}],
         "indexes": [{"name": "Issue", "fields": ["Issue"]}], "records": update},
    ]}


if __name__ == "__main__":
    main()
