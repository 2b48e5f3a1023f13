-- The shared counselling database. Every terminal of every centre works on these tables.
--
-- Value conventions the client relies on:
--   * workflow flags hold 'T' when set and null when not; statements test them with ifnull(flag,'');
--   * stage dates are DATETIME written with the server's now(), null while the stage is pending;
--   * ranks and allotment numbers are numeric, so quoted bounds ('00000'..'99999') compare as numbers;
--   * amounts, marks and percentages are DECIMAL;
--   * seatallot.fregcode is assigned by the server and increases with every insert.
-- Text compares without regard to case but with regard to accents; the login's password test
-- is the one comparison that statements make case-sensitive.

SET default_storage_engine = InnoDB;

CREATE TABLE control (
  fsubcode      VARCHAR(10) NULL,
  fcountype     VARCHAR(10) NULL,
  fcoundesc     VARCHAR(100) NULL,
  fyear         VARCHAR(10) NULL,
  FUnivCode     VARCHAR(10) NULL,
  FUnivAdd1     VARCHAR(200) NULL,
  FUnivAdd2     VARCHAR(200) NULL,
  FUnivAdd3     VARCHAR(200) NULL,
  FUnivAdd4     VARCHAR(200) NULL,
  fversion      VARCHAR(20) NULL,
  ffromrank     INT NULL,
  ftorank       INT NULL,
  fallotno      INT NULL,
  frecno        INT NULL,
  fmessage      VARCHAR(1000) NULL,
  fmessage2     VARCHAR(1000) NULL,
  fdelay        INT NULL,
  frow          INT NULL,
  fcol          INT NULL,
  -- The round's one row, keyed: every allotment and fee updates it, and a cluster certifies and
  -- applies an update by its primary key (without one, by matching the whole row). Invisible,
  -- so that "select *" and inserts without a column list see the row as they always did, and
  -- fixed at 1, so that a second control row is refused.
  fcontrolid    TINYINT UNSIGNED NOT NULL DEFAULT 1 INVISIBLE,
  PRIMARY KEY (fcontrolid)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE mascategory (
  fcategory     VARCHAR(10) NOT NULL,
  fdescpn       VARCHAR(100) NULL,
  forder        INT NULL,
  faltcat       VARCHAR(10) NULL,
  frvltfee      DECIMAL(12,2) NULL,
  PRIMARY KEY (fcategory)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE student (
  app_no        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  frank         INT NULL,
  fsubcode      VARCHAR(10) NULL,
  fname         VARCHAR(200) NULL,
  ffatname      VARCHAR(200) NULL,
  fmotname      VARCHAR(200) NULL,
  fdob          DATE NULL,
  fgender       VARCHAR(12) NULL,
  fcatcode      VARCHAR(10) NULL,
  fadd1         VARCHAR(500) NULL,
  fpincode      VARCHAR(10) NULL,
  fphone        VARCHAR(20) NULL,
  fmobile       VARCHAR(15) NULL,
  femail        VARCHAR(100) NULL,
  fmobiles      VARCHAR(15) NULL,
  femails       VARCHAR(100) NULL,
  photo_path    VARCHAR(255) NULL,
  fregister     CHAR(1) NULL,
  fverify       CHAR(1) NULL,
  fcollcode     VARCHAR(4) NULL,
  ffeepaid      CHAR(1) NULL,
  fhold         CHAR(1) NULL,
  fsuspend      CHAR(1) NULL,
  fflag         CHAR(1) NULL,
  fflag2        CHAR(1) NULL,
  fflag3        CHAR(1) NULL,
  fflag4        CHAR(1) NULL,
  fflag5        CHAR(1) NULL,
  fflag6        CHAR(1) NULL,
  fflagplace    VARCHAR(50) NULL,
  fflaguser     VARCHAR(50) NULL,
  fflagdate     DATETIME NULL,
  fnonit        CHAR(1) NULL,
  fph           VARCHAR(3) NULL,
  flowincome    VARCHAR(3) NULL,
  fphmax        DECIMAL(7,2) NULL,
  fchmax        DECIMAL(7,2) NULL,
  fmtmax        DECIMAL(7,2) NULL,
  fbimax        DECIMAL(7,2) NULL,
  fotmax        DECIMAL(7,2) NULL,
  fenmax        DECIMAL(7,2) NULL,
  fphsec        DECIMAL(7,2) NULL,
  fchsec        DECIMAL(7,2) NULL,
  fmtsec        DECIMAL(7,2) NULL,
  fbisec        DECIMAL(7,2) NULL,
  fotsec        DECIMAL(7,2) NULL,
  fensec        DECIMAL(7,2) NULL,
  fpcmmax       DECIMAL(8,2) NULL,
  fpcmsec       DECIMAL(8,2) NULL,
  fpcmper       DECIMAL(6,2) NULL,
  fjeeper       DECIMAL(12,7) NULL,
  fdomicile     VARCHAR(50) NULL,
  fexserv       VARCHAR(50) NULL,
  fnss          VARCHAR(50) NULL,
  fsports       VARCHAR(50) NULL,
  f371          VARCHAR(50) NULL,
  fproj         VARCHAR(50) NULL,
  frural        VARCHAR(50) NULL,
  fkannada      VARCHAR(50) NULL,
  -- The programme while the candidate waits for a seat (registered, verified, not held, not
  -- suspended, no college), else null. The server keeps it, so the rank-order queue reads the
  -- best-ranked waiting candidate straight from an index at any size of round.
  fqueuesub     VARCHAR(10) AS (CASE WHEN IFNULL(fcollcode,'') = '' AND IFNULL(fregister,'') = 'T'
                                     AND IFNULL(fverify,'') = 'T' AND IFNULL(fhold,'') <> 'T'
                                     AND IFNULL(fsuspend,'') <> 'T' THEN fsubcode END) PERSISTENT,
  -- The programme while the candidate may still register (neither registered nor suspended),
  -- else null: the pending-registration list reads a block in rank order straight from
  -- student_unregistered however many of the window's candidates registered already.
  fregsub       VARCHAR(10) AS (CASE WHEN IFNULL(fregister,'') <> 'T' AND IFNULL(fsuspend,'') <> 'T'
                                     THEN fsubcode END) PERSISTENT,
  -- The programme while the candidate waits for a seat, verified or not (registered, not held,
  -- not suspended, no college), else null: the hall boards that call every registered candidate
  -- read the best ranks straight from student_waiting.
  fwaitsub      VARCHAR(10) AS (CASE WHEN IFNULL(fcollcode,'') = '' AND IFNULL(fregister,'') = 'T'
                                     AND IFNULL(fhold,'') <> 'T' AND IFNULL(fsuspend,'') <> 'T'
                                     THEN fsubcode END) PERSISTENT,
  -- 'T' when the candidate has an options entry (entoptions.fappno holds his test id), else
  -- null. The server cannot keep a column from another table: whatever writes entoptions sets
  -- it (scripts/load-round, for the whole round, whenever it loads the candidates or options).
  foptions      CHAR(1) NULL,
  -- The programme while a candidate with options may still register (neither registered nor
  -- suspended), else null: the casual round's pending-registration list reads a block in rank
  -- order straight from student_casual, however few of the window's candidates have options.
  fcasualsub    VARCHAR(10) AS (CASE WHEN foptions = 'T' AND IFNULL(fregister,'') <> 'T'
                                     AND IFNULL(fsuspend,'') <> 'T' THEN fsubcode END) PERSISTENT,
  PRIMARY KEY (app_no, fexamregno),
  KEY student_examregno (fexamregno),
  KEY student_rank (fsubcode, frank),
  KEY student_queue (fqueuesub, frank),
  KEY student_unregistered (fregsub, frank),
  KEY student_waiting (fwaitsub, frank),
  KEY student_casual (fcasualsub, frank),
  -- The suspended candidates of a programme in rank order, for the cancelled and surrendered list.
  KEY student_suspended (fsuspend, fsubcode, frank)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE seatallot (
  fregcode      INT NOT NULL AUTO_INCREMENT,
  fappno        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  frank         INT NULL,
  fmainsub      VARCHAR(10) NULL,
  fcountype     VARCHAR(10) NULL,
  fregdate      DATETIME NULL,
  freguser      VARCHAR(50) NULL,
  fregterm      VARCHAR(100) NULL,
  fregplace     VARCHAR(50) NULL,
  fverifydate   DATETIME NULL,
  fverifyuser   VARCHAR(50) NULL,
  fverifyterm   VARCHAR(100) NULL,
  fcollcode     VARCHAR(4) NULL,
  fsubcode      VARCHAR(10) NULL,
  fquota        VARCHAR(10) NULL,
  fcatcode      VARCHAR(10) NULL,
  freserve      CHAR(1) NULL,
  fshift        VARCHAR(10) NULL,
  fallotno      INT NULL,
  fallotdate    DATETIME NULL,
  fallotuser    VARCHAR(50) NULL,
  fallotterm    VARCHAR(100) NULL,
  fstotseats    INT NULL,
  fsallotseats  INT NULL,
  fspendseats   INT NULL,
  foldcollcode  VARCHAR(4) NULL,
  foldsubcode   VARCHAR(10) NULL,
  frecno        VARCHAR(20) NULL,
  frecdate      DATETIME NULL,
  frecuser      VARCHAR(50) NULL,
  frecterm      VARCHAR(100) NULL,
  frecamount    DECIMAL(12,2) NULL,
  frefamount    DECIMAL(12,2) NULL,
  fsan          VARCHAR(50) NULL,
  funivrecno    VARCHAR(50) NULL,
  fadmorddate   DATETIME NULL,
  fadmorduser   VARCHAR(50) NULL,
  fadmordterm   VARCHAR(100) NULL,
  fcanceldate   DATETIME NULL,
  fcanceluser   VARCHAR(50) NULL,
  fcancelterm   VARCHAR(100) NULL,
  fcancelremarks VARCHAR(1000) NULL,
  -- The programme while the record waits for verification (registered, neither verified nor
  -- cancelled), else null: a centre's pending-verification list comes from seatallot_unverified
  -- without reading the round's verified and cancelled records.
  fverifysub    VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NULL
                                     AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  -- The admission order state of a record that is allotted and paid and not cancelled: 'P'
  -- while its order is pending, 'I' once issued; else null. A centre's admission order list
  -- reads a block from seatallot_admission without the round's unpaid or cancelled records.
  fadmstate     CHAR(1) AS (CASE WHEN fallotdate IS NOT NULL AND frecdate IS NOT NULL
                                      AND fcanceldate IS NULL
                                 THEN IF(fadmorddate IS NULL, 'P', 'I') END) PERSISTENT,
  -- The programme while the record waits for a seat (registered, verified, neither allotted nor
  -- cancelled), else null: a centre's pending-allotment list comes from seatallot_allotpending
  -- without reading the round's finished records or those still to be verified.
  fallotsub     VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fallotdate IS NULL AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  -- The programme while the record's seat waits for its fee (allotted, no receipt, not
  -- cancelled), else null: a centre's fee-pending list comes from seatallot_feepending without
  -- reading the round's paid records or those still waiting for a seat.
  ffeesub       VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fallotdate IS NOT NULL AND frecdate IS NULL
                                     AND fcanceldate IS NULL THEN fmainsub END) PERSISTENT,
  -- The programme once a registered and verified record is cancelled, else null: a centre's
  -- suspension reset list reads its cancelled records from seatallot_cancelrank in rank order,
  -- a block at a time, instead of sorting every cancelled record of the centre for each block.
  fcancelsub    VARCHAR(10) AS (CASE WHEN fregdate IS NOT NULL AND fverifydate IS NOT NULL
                                     AND fcanceldate IS NOT NULL THEN fmainsub END) PERSISTENT,
  PRIMARY KEY (fregcode),
  UNIQUE KEY seatallot_allotno (fallotno),
  UNIQUE KEY seatallot_recno (frecno),
  KEY seatallot_candidate (fappno, fexamregno),
  KEY seatallot_examregno (fexamregno),
  KEY seatallot_round (fmainsub, fcountype, fcanceldate),
  KEY seatallot_unverified (fverifysub, fcountype, fregplace, frank),
  -- A centre's records still open for a seat (not allotted, not cancelled) in rank order, for
  -- the attendance list and the reports.
  KEY seatallot_unallotted (fmainsub, fcountype, fregplace, fallotdate, fcanceldate, frank),
  -- A centre's records without a receipt (not cancelled) in rank order, for the reports.
  KEY seatallot_unpaid (fmainsub, fcountype, fregplace, frecdate, fcanceldate, frank),
  -- A centre's admission orders, pending or issued, in rank order.
  KEY seatallot_admission (fadmstate, fmainsub, fcountype, fregplace, frank),
  -- A centre's records waiting for a seat, and its seats waiting for their fee, in rank order:
  -- each list reads its block from here, a short list or its end costing the rows it shows.
  KEY seatallot_allotpending (fallotsub, fcountype, fregplace, frank),
  KEY seatallot_feepending (ffeesub, fcountype, fregplace, frank),
  -- A centre's cancelled records, for the suspension reset.
  KEY seatallot_cancelled (fmainsub, fregplace, fcanceldate),
  KEY seatallot_cancelrank (fcancelsub, fregplace, frank),
  KEY seatallot_type (fcountype, fexamregno),
  -- The counselling status counts a round's records band by band of rank.
  KEY seatallot_rankband (fcountype, frank),
  KEY seatallot_seat (fmainsub, fcollcode, fsubcode),
  KEY seatallot_regdate (fregdate),
  KEY seatallot_allotdate (fallotdate),
  KEY seatallot_recdate (frecdate)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE seatmatrix (
  fmainsub      VARCHAR(10) NOT NULL,
  fcollcode     VARCHAR(4) NOT NULL,
  fsubcode      VARCHAR(10) NOT NULL,
  fquota        VARCHAR(10) NOT NULL,
  fcatcode      VARCHAR(10) NOT NULL,
  freserve      CHAR(1) NOT NULL,
  fshift        VARCHAR(10) NOT NULL,
  ftotseats     INT NULL,
  fallotseats   INT NULL,
  fpendseats    INT NULL,
  fcanseats     INT NULL,
  PRIMARY KEY (fmainsub, fcollcode, fsubcode, fquota, fcatcode, freserve, fshift),
  KEY seatmatrix_category (fmainsub, fcatcode),
  -- The programme-wise hall boards step through a programme's branches and shifts from here.
  KEY seatmatrix_branch (fmainsub, fsubcode, fshift)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- One row per payment instrument. Fee collection writes its rows with "insert ignore": a row
-- repeating an instrument of the same record under the same key is skipped.
CREATE TABLE studfee (
  fid           INT NOT NULL AUTO_INCREMENT,
  fregcode      INT NOT NULL,
  fappno        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  fddtype       CHAR(1) NULL,
  fddno         VARCHAR(30) NULL,
  fdddate       DATE NULL,
  fddbank       VARCHAR(150) NULL,
  fddbankcode   VARCHAR(10) NULL,
  famount       DECIMAL(12,2) NULL,
  fpaid         CHAR(1) NULL,
  PRIMARY KEY (fid),
  UNIQUE KEY studfee_instrument (fregcode, fddtype, fddno, fdddate, fddbankcode, famount),
  KEY studfee_candidate (fappno, fexamregno)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE studdoc (
  fappno        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  fdoccode      VARCHAR(10) NOT NULL,
  fstatus       CHAR(1) NULL,
  fdocremarks   VARCHAR(255) NULL,
  PRIMARY KEY (fappno, fexamregno, fdoccode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE studprevsub (
  fappno        VARCHAR(10) NOT NULL,
  fexamregno    VARCHAR(15) NOT NULL,
  fmainsub      VARCHAR(10) NULL,
  fprevsub      VARCHAR(100) NOT NULL,
  fmaxmarks     DECIMAL(7,2) NULL,
  fsecmarks     DECIMAL(7,2) NULL,
  fper          DECIMAL(6,2) NULL,
  PRIMARY KEY (fappno, fexamregno, fprevsub)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- fpasswd holds an Argon2id hash string (or, until the user's next login, the older encoded form).
CREATE TABLE masuser (
  fusername     VARCHAR(50) NOT NULL,
  fpasswd       VARCHAR(255) NULL,
  fname         VARCHAR(100) NULL,
  frole         VARCHAR(50) NULL,
  fsection      VARCHAR(20) NULL,
  fpermission   VARCHAR(2000) NULL,
  PRIMARY KEY (fusername)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE mascomp (
  fclientid     VARCHAR(32) NOT NULL,
  fhostname     VARCHAR(100) NULL,
  fcompname     VARCHAR(100) NULL,
  fcompplace    VARCHAR(50) NULL,
  fsuspend      CHAR(1) NULL,
  fdeleted      CHAR(1) NULL,
  PRIMARY KEY (fclientid)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- The counselling centres. A terminal's centre (mascomp.fcompplace), a record's registration
-- centre (seatallot.fregplace) and the missing-document flags' centre (student.fflagplace) hold a
-- centre's name; the administrator's centre prompt, the terminal registration, the report
-- filters and the hall boards' colours list the centres in their order (a centre without one
-- comes last), and a receipt names the institution of the terminal's centre (the first centre's
-- for a terminal whose centre is not listed).
CREATE TABLE mascentre (
  fcentrecode   VARCHAR(10) NOT NULL,
  fcentrename   VARCHAR(50) NOT NULL,
  forder        INT NOT NULL DEFAULT 99,
  finstitute    VARCHAR(200) NULL,
  PRIMARY KEY (fcentrecode),
  UNIQUE KEY mascentre_name (fcentrename),
  KEY mascentre_order (forder, fcentrename)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

INSERT INTO mascentre (fcentrecode, fcentrename, forder, finstitute) VALUES
  ('ORLEV', 'Orlev', 1, 'TOLV Institute of Technology, Orlev'),
  ('DARAVUVED', 'Daravuved', 2, 'Orlev Kelandi Institute of Technology, Daravuved');

CREATE TABLE masbank (
  fbankcode     VARCHAR(10) NOT NULL,
  fbankname     VARCHAR(100) NULL,
  PRIMARY KEY (fbankcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE college (
  fcollcode     VARCHAR(4) NOT NULL,
  fcollname     VARCHAR(200) NULL,
  ftown         VARCHAR(100) NULL,
  fshortname    VARCHAR(50) NULL,
  funivcollcode VARCHAR(20) NULL,
  ffee          DECIMAL(12,2) NULL,
  PRIMARY KEY (fcollcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE subject (
  fmainsub      VARCHAR(10) NOT NULL,
  fsubcode      VARCHAR(10) NOT NULL,
  fsubname      VARCHAR(200) NULL,
  fsuborder     INT NULL,
  funivsubcode  VARCHAR(20) NULL,
  PRIMARY KEY (fmainsub, fsubcode),
  KEY subject_code (fsubcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE coursefee (
  fcollcode     VARCHAR(4) NOT NULL,
  fmainsub      VARCHAR(10) NOT NULL,
  fsubcode      VARCHAR(10) NOT NULL,
  fcatcode      VARCHAR(10) NOT NULL,
  ffee          DECIMAL(12,2) NULL,
  PRIMARY KEY (fcollcode, fmainsub, fsubcode, fcatcode),
  KEY coursefee_seat (fcollcode, fsubcode, fcatcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE coursefee_gen (
  fcollcode     VARCHAR(4) NOT NULL,
  fsubcode      VARCHAR(10) NOT NULL,
  fcatcode      VARCHAR(10) NOT NULL,
  ffee          DECIMAL(12,2) NULL,
  PRIMARY KEY (fcollcode, fsubcode, fcatcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE masdoc (
  fdoccode      VARCHAR(10) NOT NULL,
  fdocdesc      VARCHAR(200) NULL,
  forder        INT NULL,
  fmandat       CHAR(1) NULL,
  fmainsub      VARCHAR(10) NULL,
  fcountype     VARCHAR(50) NULL,
  PRIMARY KEY (fdoccode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE masstate (
  fstatename    VARCHAR(100) NOT NULL,
  forder        INT NULL,
  fphmax        DECIMAL(7,2) NULL,
  fchmax        DECIMAL(7,2) NULL,
  fmtmax        DECIMAL(7,2) NULL,
  fbimax        DECIMAL(7,2) NULL,
  fotmax        DECIMAL(7,2) NULL,
  fenmax        DECIMAL(7,2) NULL,
  PRIMARY KEY (fstatename)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE masprevsub (
  fmainsub      VARCHAR(10) NOT NULL,
  fprevsub      VARCHAR(100) NOT NULL,
  forder        INT NULL,
  PRIMARY KEY (fmainsub, fprevsub)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- fappno holds the candidate's entrance-test id.
CREATE TABLE entoptions (
  fid           INT NOT NULL AUTO_INCREMENT,
  fappno        VARCHAR(15) NOT NULL,
  fcollcode     VARCHAR(4) NULL,
  fdegree       VARCHAR(10) NULL,
  fpriority     INT NULL,
  fseatstatus   VARCHAR(50) NULL,
  PRIMARY KEY (fid),
  KEY entoptions_candidate (fappno, fpriority)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

CREATE TABLE smslog (
  fid           INT NOT NULL AUTO_INCREMENT,
  fcustcode     VARCHAR(20) NULL,
  fcustname     VARCHAR(100) NULL,
  fmobileno     VARCHAR(15) NULL,
  fsmstype      VARCHAR(10) NULL,
  fdate         DATE NULL,
  ftime         VARCHAR(8) NULL,
  fusername     VARCHAR(50) NULL,
  fmessage      VARCHAR(500) NULL,
  fstatus       VARCHAR(200) NULL,
  fguid         VARCHAR(100) NULL,
  PRIMARY KEY (fid)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- An instrument is looked up by its number (registration and the fee counter refuse one that
-- another candidate already holds).
CREATE INDEX IF NOT EXISTS studfee_number ON studfee (fddno, fddtype, fddbankcode);

-- The last receipt number issued for each college and centre under the numbering per college
-- and centre (university code "049"), kept under the lock that issues it, so that a number
-- freed by a deleted receipt is never issued again.
CREATE TABLE recnumber (
  fcollcode     VARCHAR(4) NOT NULL,
  fregplace     VARCHAR(50) NOT NULL,
  flastrecno    INT NOT NULL,
  PRIMARY KEY (fcollcode, fregplace)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

-- The first receipt number of each centre and college under the numbering per college and
-- centre (university code "049"): a centre added to mascentre takes its own rows here before its
-- first fee. The centre is named as the terminals' place (mascomp.fcompplace), in any case.
CREATE TABLE recstart (
  fregplace     VARCHAR(50) NOT NULL,
  fcollcode     VARCHAR(4) NOT NULL,
  ffirstrecno   INT NOT NULL,
  PRIMARY KEY (fregplace, fcollcode)
) DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_uca1400_as_ci;

INSERT INTO recstart (fregplace, fcollcode, ffirstrecno) VALUES
  ('ORLEV', '5001', 10069),
  ('ORLEV', '5002', 20003),
  ('DARAVUVED', '5001', 30001),
  ('DARAVUVED', '5002', 40008);

-- The highest receipt of a college and centre is read from its own records only.
CREATE INDEX seatallot_receipts ON seatallot (fcollcode, fregplace, frecno);

-- Every receipt an administrator's re-save replaced: the receipt as it stood on the record, the
-- number that replaced it, and when and by whom. A receipt number handed out stays in the money
-- lists after the record takes a new one, so that the day's cash can be matched against every
-- receipt handed out. Written in the re-save's own transaction.
CREATE TABLE recreplaced (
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
