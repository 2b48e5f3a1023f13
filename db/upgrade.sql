-- Brings an existing counselling database up to db/schema.sql, keeping every row and value.
-- Run it with scripts/upgrade (it stops at the first error).
--
-- Every statement may run again: a second run finds everything in place and changes nothing
-- (columns and indexes are added "if not exists"; a column restated with the width it already
-- has is left as it is). Each table is altered by one statement, so that a table the server must
-- rebuild (a server-kept column is computed for every row) is rebuilt once; widening a text
-- column and adding an index are done in place while the table stays readable.
--
-- Keywords and types are written in capitals: scripts/upgrade takes the words in small letters
-- of an ALTER TABLE for the columns it needs, and checks them before the first change.
--
-- One section per table, in the order of db/schema.sql. A later change adds its statements at
-- the end of its table's section, or a new section at the end of the file.

SET SESSION lock_wait_timeout = 60;

-- ---------------------------------------------------------------------------------- control

-- The round's one row gets its invisible key (a cluster certifies and applies the counter's
-- updates by it). The key comes with the column, so a second run finds the column and adds
-- nothing; a table holding more than one control row stops here with a duplicate key and is left
-- as it was.
ALTER TABLE control
  MODIFY COLUMN fyear VARCHAR(10) NULL,
  ADD COLUMN IF NOT EXISTS fcontrolid TINYINT UNSIGNED NOT NULL DEFAULT 1 INVISIBLE PRIMARY KEY;

-- ---------------------------------------------------------------------------------- student

ALTER TABLE student
  MODIFY COLUMN fname VARCHAR(200) NULL,
  MODIFY COLUMN ffatname VARCHAR(200) NULL,
  MODIFY COLUMN fmotname VARCHAR(200) NULL,
  ADD COLUMN IF NOT EXISTS fqueuesub VARCHAR(10) AS (CASE WHEN IFNULL(fcollcode,'') = '' AND IFNULL(fregister,'') = 'T'
                                     AND IFNULL(fverify,'') = 'T' AND IFNULL(fhold,'') <> 'T'
                                     AND IFNULL(fsuspend,'') <> 'T' THEN fsubcode END) PERSISTENT,
  ADD COLUMN IF NOT EXISTS fregsub VARCHAR(10) AS (CASE WHEN IFNULL(fregister,'') <> 'T' AND IFNULL(fsuspend,'') <> 'T'
                                     THEN fsubcode END) PERSISTENT,
  ADD INDEX IF NOT EXISTS student_examregno (fexamregno),
  ADD INDEX IF NOT EXISTS student_rank (fsubcode, frank),
  ADD INDEX IF NOT EXISTS student_queue (fqueuesub, frank),
  ADD COLUMN IF NOT EXISTS fwaitsub VARCHAR(10) AS (CASE WHEN IFNULL(fcollcode,'') = '' AND IFNULL(fregister,'') = 'T'
                                     AND IFNULL(fhold,'') <> 'T' AND IFNULL(fsuspend,'') <> 'T'
                                     THEN fsubcode END) PERSISTENT,
  ADD INDEX IF NOT EXISTS student_unregistered (fregsub, frank),
  ADD INDEX IF NOT EXISTS student_waiting (fwaitsub, frank),
  ADD INDEX IF NOT EXISTS student_suspended (fsuspend, fsubcode, frank),
  ADD COLUMN IF NOT EXISTS foptions CHAR(1) NULL,
  ADD COLUMN IF NOT EXISTS fcasualsub VARCHAR(10) AS (CASE WHEN foptions = 'T' AND IFNULL(fregister,'') <> 'T'
                                     AND IFNULL(fsuspend,'') <> 'T' THEN fsubcode END) PERSISTENT,
  ADD INDEX IF NOT EXISTS student_casual (fcasualsub, frank);

-- The candidates with options entries, marked as scripts/load-round marks them; a second run
-- finds them marked and changes nothing.
UPDATE student SET foptions = 'T'
  WHERE IFNULL(foptions,'') <> 'T' AND fexamregno IN (SELECT fappno FROM entoptions);

-- -------------------------------------------------------------------------------- seatallot

-- Allotment and receipt numbers are unique over the whole table. A database in which two
-- records share one stops here with a duplicate-key error and is left as it was; settle the
-- duplicates (scripts/upgrade prints them) and run the upgrade again.
ALTER TABLE seatallot
  MODIFY COLUMN fcancelremarks VARCHAR(1000) NULL,
  ADD COLUMN IF NOT EXISTS fverifysub VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NULL
                                     AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  ADD COLUMN IF NOT EXISTS fadmstate CHAR(1) AS (CASE WHEN fallotdate IS NOT NULL AND frecdate IS NOT NULL
                                      AND fcanceldate IS NULL
                                 THEN IF(fadmorddate IS NULL, 'P', 'I') END) PERSISTENT,
  ADD COLUMN IF NOT EXISTS fallotsub VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fallotdate IS NULL AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  ADD COLUMN IF NOT EXISTS ffeesub VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fallotdate IS NOT NULL AND frecdate IS NULL
                                     AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  ADD UNIQUE INDEX IF NOT EXISTS seatallot_allotno (fallotno),
  ADD UNIQUE INDEX IF NOT EXISTS seatallot_recno (frecno),
  ADD INDEX IF NOT EXISTS seatallot_candidate (fappno, fexamregno),
  ADD INDEX IF NOT EXISTS seatallot_examregno (fexamregno),
  ADD INDEX IF NOT EXISTS seatallot_round (fmainsub, fcountype, fcanceldate),
  ADD INDEX IF NOT EXISTS seatallot_unverified (fverifysub, fcountype, fregplace, frank),
  ADD INDEX IF NOT EXISTS seatallot_unallotted (fmainsub, fcountype, fregplace, fallotdate, fcanceldate, frank),
  ADD INDEX IF NOT EXISTS seatallot_unpaid (fmainsub, fcountype, fregplace, frecdate, fcanceldate, frank),
  ADD INDEX IF NOT EXISTS seatallot_admission (fadmstate, fmainsub, fcountype, fregplace, frank),
  ADD INDEX IF NOT EXISTS seatallot_allotpending (fallotsub, fcountype, fregplace, frank),
  ADD INDEX IF NOT EXISTS seatallot_feepending (ffeesub, fcountype, fregplace, frank),
  ADD INDEX IF NOT EXISTS seatallot_cancelled (fmainsub, fregplace, fcanceldate),
  ADD INDEX IF NOT EXISTS seatallot_type (fcountype, fexamregno),
  ADD INDEX IF NOT EXISTS seatallot_rankband (fcountype, frank),
  ADD INDEX IF NOT EXISTS seatallot_seat (fmainsub, fcollcode, fsubcode),
  ADD INDEX IF NOT EXISTS seatallot_regdate (fregdate),
  ADD INDEX IF NOT EXISTS seatallot_allotdate (fallotdate),
  ADD INDEX IF NOT EXISTS seatallot_recdate (frecdate),
  ADD INDEX IF NOT EXISTS seatallot_receipts (fcollcode, fregplace, frecno),
  ADD COLUMN IF NOT EXISTS fcancelsub VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fcanceldate IS NOT NULL THEN fmainsub END) PERSISTENT,
  ADD INDEX IF NOT EXISTS seatallot_cancelrank (fcancelsub, fregplace, frank);

-- ------------------------------------------------------------------------------- seatmatrix

ALTER TABLE seatmatrix
  ADD INDEX IF NOT EXISTS seatmatrix_category (fmainsub, fcatcode),
  ADD INDEX IF NOT EXISTS seatmatrix_branch (fmainsub, fsubcode, fshift);

-- ---------------------------------------------------------------------------------- studfee

ALTER TABLE studfee
  ADD INDEX IF NOT EXISTS studfee_candidate (fappno, fexamregno),
  ADD INDEX IF NOT EXISTS studfee_number (fddno, fddtype, fddbankcode);

-- ---------------------------------------------------------------------------------- masuser

-- A password is kept as an Argon2id hash string, longer than the older encoded form.
ALTER TABLE masuser
  MODIFY COLUMN fpasswd VARCHAR(255) NULL;

-- ---------------------------------------------------------------------------------- college

ALTER TABLE college
  ADD COLUMN IF NOT EXISTS ffee DECIMAL(12,2) NULL;

-- ---------------------------------------------------------------------------------- subject

ALTER TABLE subject
  ADD INDEX IF NOT EXISTS subject_code (fsubcode);

-- -------------------------------------------------------------------------------- coursefee

ALTER TABLE coursefee
  ADD INDEX IF NOT EXISTS coursefee_seat (fcollcode, fsubcode, fcatcode);

-- ------------------------------------------------------------------------------- entoptions

ALTER TABLE entoptions
  ADD INDEX IF NOT EXISTS entoptions_candidate (fappno, fpriority);

-- The statistics of the tables the lists and the queue read, so that the new indexes are
-- weighed from the first statement on.
ANALYZE TABLE student, seatallot;

-- -------------------------------------------------------------------------------- recnumber

-- The last receipt number issued per college and centre (numbering per college and centre). A
-- round that ran before it takes up from its highest receipt on the first fee.
CREATE TABLE IF NOT EXISTS recnumber (
  fcollcode     VARCHAR(4) NOT NULL,
  fregplace     VARCHAR(50) NOT NULL,
  flastrecno    INT NOT NULL,
  PRIMARY KEY (fcollcode, fregplace)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- -------------------------------------------------------------------------------- mascentre

-- The counselling centres, a master of their own (the client knew the two by name before). The
-- two centres go in only while the table is empty, so that a second run, or a run after the
-- office added, renamed or removed a centre, changes nothing.
CREATE TABLE IF NOT EXISTS mascentre (
  fcentrecode   VARCHAR(10) NOT NULL,
  fcentrename   VARCHAR(50) NOT NULL,
  forder        INT NOT NULL DEFAULT 99,
  finstitute    VARCHAR(200) NULL,
  PRIMARY KEY (fcentrecode),
  UNIQUE KEY mascentre_name (fcentrename),
  KEY mascentre_order (forder, fcentrename)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

INSERT INTO mascentre (fcentrecode, fcentrename, forder, finstitute)
  SELECT d.fcentrecode, d.fcentrename, d.forder, d.finstitute
  FROM (SELECT 'ORLEV' AS fcentrecode, 'Orlev' AS fcentrename, 1 AS forder,
               'TOLV Institute of Technology, Orlev' AS finstitute
        UNION ALL
        SELECT 'DARAVUVED', 'Daravuved', 2, 'Orlev Kelandi Institute of Technology, Daravuved') d
  WHERE NOT EXISTS (SELECT 1 FROM mascentre);

-- -------------------------------------------------------------------------------- recstart

-- The first receipt numbers per centre and college (numbering per college and centre), data in
-- place of the four pairs the client knew. They go in only while the table is empty, so that a
-- second run, or a run after the office changed them, changes nothing.
CREATE TABLE IF NOT EXISTS recstart (
  fregplace     VARCHAR(50) NOT NULL,
  fcollcode     VARCHAR(4) NOT NULL,
  ffirstrecno   INT NOT NULL,
  PRIMARY KEY (fregplace, fcollcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

INSERT INTO recstart (fregplace, fcollcode, ffirstrecno)
  SELECT * FROM (SELECT 'ORLEV' AS p, '5001' AS c, 10069 AS n UNION ALL SELECT 'ORLEV', '5002', 20003
                 UNION ALL SELECT 'DARAVUVED', '5001', 30001 UNION ALL SELECT 'DARAVUVED', '5002', 40008) AS pairs
  WHERE NOT EXISTS (SELECT 1 FROM recstart);

-- ------------------------------------------------------------------------------ recreplaced

-- The receipts an administrator's re-save replaced, kept for the money lists. A round that ran
-- before it has none to show: a receipt replaced then is gone from its record.
CREATE TABLE IF NOT EXISTS recreplaced (
  frecno        VARCHAR(20) NOT NULL,
  fregcode      INT NOT NULL,
  fappno        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  frecdate      DATETIME NOT NULL,
  frecuser      VARCHAR(50) NULL,
  frecterm      VARCHAR(100) NULL,
  frecamount    DECIMAL(12,2) NULL,
  frefamount    DECIMAL(12,2) NULL,
  fsan          VARCHAR(50) NULL,
  funivrecno    VARCHAR(50) NULL,
  freplacedby   VARCHAR(20) NOT NULL,
  freplaceddate DATETIME NOT NULL,
  freplaceduser VARCHAR(50) NULL,
  freplacedterm VARCHAR(100) NULL,
  PRIMARY KEY (frecno),
  KEY recreplaced_record (fregcode),
  KEY recreplaced_recdate (frecdate)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;
